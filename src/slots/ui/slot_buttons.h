#pragma once

#include <string>

#include "platform/start_program.h"

// What the slot panel's buttons do with the store.

// The launching half of Run: puts slot `slot_name` into the game data folder, starts installed
// version `version_name`, and plays "start.wav". Refused, with nothing touched, while the game
// started from this launcher folder still runs, also by a launcher that ran here before.
void launch_quillmere(const std::string& version_name, const std::string& slot_name);

// The game Run started last (nothing before the first Run).
const RunningProgram& started_game();

// The Save button: writes the game data folder back into the slot its marker names, and says in
// the status line which slot that was, or why nothing was saved. Refused while the game started
// from this launcher folder runs, as Run is: a game may pause in the middle of writing its save.
// The copy runs on the worker of background_action.h.
void save();
