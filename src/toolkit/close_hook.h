#pragma once

#include <QWidget>
#include <functional>

// Replaces what the window manager's close button (or Alt+F4) does to `window`: `on_close` runs
// instead, and the window itself is left to it. An empty `on_close` makes the window unclosable.
void hook_close_button(QWidget* window, std::function<void()> on_close);
