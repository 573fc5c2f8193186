#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/start_program.h"
#include "store/layout.h"

// Puts a copy the launcher made in "backups" back as a slot, keeping the slot it replaces first.
//
// The slot a copy goes back to: a Run's or a Save's copy, its slot under the name it has now (the
// copies follow a Rename); a deleted slot, its own name, or "<name> (restaurée <time>)" when a
// slot of that name is there. Never the game data folder: Run brings a slot there.
//
// The restored slot is built whole beside the slot it replaces, under an unfinished name
// (store/partial_copy.h): a copy of a whole slot (Delete's, a restore's) as it is, any other copy
// over a copy of the slot, less the files the action that made it created there. Its marker, when
// it has one, names the slot it becomes. Only then does the slot go into "backups" as the copy
// "<time> <slot> avant restauration" (move_slot_to_backups), and the built one take its name. At
// every moment the slot is whole as it was or as restored, never a mix of the two: start-up
// finishes or removes a restore a kill cut short (store/interrupted_backups.h). A restore that
// fails (a full disk) removes what it built and leaves the slot as it was.
struct RestoreOutcome {
    std::string slot;            // the slot restored
    std::filesystem::path kept;  // the copy of the slot it replaced; empty when there was none
    // Old copies removed to make room for it (one line each, as logged).
    std::vector<std::string> notes;
};

// Restores the copy `copy` (its name in "backups"). Refused with nothing touched while a game plays
// on `game_data` (refuse_while_game_runs, `game` the one this launcher started), as Save is: the
// slot may be the one it plays. Logs each step. Throws LauncherError: a copy the record does not
// name or that is gone, a store without "saves", a failed copy.
RestoreOutcome restore_backup(const StoreLayout& store, const std::filesystem::path& game_data,
                              const std::filesystem::path& copy, const RunningProgram& game = {});
