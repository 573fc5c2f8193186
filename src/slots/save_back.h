#pragma once

#include <filesystem>

#include "store/layout.h"

// The Save button's file work: merges the game data folder into the slot its marker names (a
// slot that no longer exists is created again), logging each step. Without a marker it logs that
// and copies nothing. Files only the slot holds stay; each slot file is replaced whole. Refused
// with nothing touched while the game Run started from this launcher folder still runs
// (refuse_while_game_runs): its files may be half-written. Throws LauncherError on an unreadable
// marker, a name require_entry_name refuses, a marker another launcher folder still there wrote
// (the play is that launcher's), a store without "saves" or a failed copy; what was copied before
// stays in the slot.
void save_back(const StoreLayout& store, const std::filesystem::path& game_data);
