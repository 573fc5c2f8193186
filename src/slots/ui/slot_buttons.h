#pragma once

#include <string>

// What the slot panel's buttons do with the store.

// The launching half of Run: puts slot `slot_name` into the game data folder, starts installed
// version `version_name`, and plays "start.wav".
void launch_quillmere(const std::string& version_name, const std::string& slot_name);

// The Save button: writes the game data folder back into the slot its marker names.
void save();
