#pragma once

#include <QAbstractButton>
#include <functional>
#include <string_view>

// The edge of every button and timer callback. A failing step throws (LauncherError or any
// std::exception); here it becomes one report line on standard error and the player's line
// (platform/player_line.h) in the main window's status line, the action ends at that step, and
// the event loop and every window go on as they were.
void run_guarded(std::string_view action, const std::function<void()>& body);

// Connects `button`'s click to `action`, run through run_guarded after the status line was
// emptied; Enter presses the button too while it has the focus. While an action of
// background_action.h runs, the click is refused with a line that says so.
void on_click(QAbstractButton* button, std::string_view action_name, std::function<void()> action);
