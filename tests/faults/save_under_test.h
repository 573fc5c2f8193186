#pragma once

#include <filesystem>

#include "store/folder_ops.h"
#include "store/layout.h"
#include "store/marker.h"

// The file work of the Save button: the game data folder merged into the slot its marker names.
inline void run_save(const StoreLayout& store, const std::filesystem::path& game_data) {
    merging_copy(game_data, store.slot(read_marker_name(game_data)));
}
