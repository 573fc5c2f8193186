#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>

// The main window's status line: one or two small lines along its bottom edge, below Run, that say
// how the last action of the main window or of its dialogs ended. A button's action starts with an
// empty line (on_click empties it) and ends by calling one of the show_ functions; the guarded
// call shows every failure itself, so an action only reports what went well or did nothing.
//
//     show_success("Save \"A\" créée");
//     show_nothing_done("Rien n'a été sauvegardé : " + reason);
//
// The texts are shown whole, wrapped onto a second line when one is not enough (control characters
// written as "\xNN"). UI thread only; before the main window is built, and once it is gone, they do
// nothing.

// Builds the line along the bottom edge of `window`, the full width less a margin; it follows
// the window's size and takes no room from any other widget.
void create_status_line(QWidget* window);

// The action did what was asked: `line` says what, in a neutral colour.
void show_success(std::string_view line);

// The action ended without doing anything it was asked, and `line` says so and why, in amber.
void show_nothing_done(std::string_view line);

// The action did what was asked but left something the player must know, which `line` says after
// what it did, in amber too.
void show_done_with_warning(std::string_view line);

// An action still runs (background_action.h): `line` says which and how far it has come, in the
// neutral colour.
void show_progress(std::string_view line);

// A failure, as the player's line says it (platform/player_line.h), in the warning colour; where
// the log file is, when one is open, is the line's tooltip, not part of it. run_guarded calls it
// after writing the report line.
void show_failure(std::string_view player_line);

// Empties the line, and takes back the offer of offer_undo: every action starts so (on_click).
void clear_status_line();

// Puts `widget` (a button of the main window) at the right end of the band the line lies in; the
// line keeps to the room left of it.
void place_at_status_band_end(QWidget* widget);

// After an action that kept a copy of what it replaced: an "Annuler" button in the band, at the
// right end of the line, until the next action empties the line. Its click runs `undo` as the
// action `action_name` (on_click).
void offer_undo(std::string_view action_name, std::function<void()> undo);

// Whether the band offers "Annuler" now; press_undo clicks it then, and does nothing else.
bool undo_offered();
void press_undo();

// What the line says, whole, or "" when it is empty or gone.
QString status_line_text();
