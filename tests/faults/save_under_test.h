#pragma once

#include <filesystem>

#include "slots/save_back.h"
#include "store/layout.h"

// The Save under test: the Save button's own file work, with explicit folders.
inline void run_save(const StoreLayout& store, const std::filesystem::path& game_data) { save_back(store, game_data); }
