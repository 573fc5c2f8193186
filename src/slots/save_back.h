#pragma once

#include <filesystem>

#include "store/layout.h"

// The Save button's file work: merges the game data folder into the slot its marker names (a
// slot that no longer exists is created again), logging each step. Without a marker it logs that
// and copies nothing. Files only the slot holds stay; each slot file is replaced whole. Throws
// LauncherError on an unreadable marker, a name require_entry_name refuses, a store without
// "saves" or a failed copy; what was copied before stays in the slot.
void save_back(const StoreLayout& store, const std::filesystem::path& game_data);
