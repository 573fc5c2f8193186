#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/start_program.h"

// What the main window does with the copies actions keep in "backups": it tells of them, offers
// "Annuler" for the one an action just made, and puts one back (slots/restore.h).

// Shows `line` in the status line, and after it what the action tells of "backups" (old copies
// removed to make room, a copy left under its unfinished name), as a warning when it tells any.
void show_line_with_notes(const std::string& line, const std::vector<std::string>& notes);

// Offers "Annuler" (and Ctrl+Z) for `copy`, the copy in "backups" the action just made: a restore
// of it. Nothing when `copy` is empty.
void offer_undo_of(const std::filesystem::path& copy);

// The game Run starts, which restores are refused while it runs, as Save is, also when its record
// could not be written. Read by the worker of the restore, one action at a time as Run's.
void refuse_restores_while(const RunningProgram& game);

// Restores `copy` (its name in "backups") on the worker of background_action.h, then refreshes the
// drop-downs, says what it did, offers "Annuler" for the copy the restore made, and calls `after`.
void restore_kept_copy(const std::filesystem::path& copy, std::function<void()> after = {});
