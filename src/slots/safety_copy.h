#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "store/layout.h"

// A launch removes the game's save files and merges a slot over the game data folder: play the
// player did not Save would be gone. Before it touches anything it keeps those files in a
// safety copy, "backups"/"<YYYY-MM-DD HH-MM-SS> <slot>" in the launcher folder, named by local
// time and by the slot the game data folder's marker names ("sans marqueur" when it has none,
// cannot be read or names a name Run would refuse). The player restores one by copying its
// files into the game data folder, or into the slot.

// What one safety copy holds.
struct SafetyCopy {
    std::filesystem::path folder;  // empty: there was nothing to keep, and nothing was written
    // Files kept as a second name of the game data folder's own file rather than as a copy of it
    // (paths relative to both folders): the launch replaces each of those through a new file, so
    // the kept one keeps the old bytes without costing a copy.
    std::vector<std::filesystem::path> linked;
};

// The name of the slot whose play `game_data` holds, for a safety copy's folder name.
std::string safety_copy_label(const std::filesystem::path& game_data);

// The files of `game_data` (relative paths) that a launch of `slot` would lose: "file0" and
// "quillmere.ini", unless the slot holds the same bytes, and every file the merging copy would
// replace with other bytes: one the slot holds at the same place, unless with the same size and
// modification time (copy_leaves_alone: the copy leaves that one alone), and then only when the
// bytes differ (size compared first). The marker comes along when anything else does (it is not
// play on its own), so a copy put back into the game data folder saves into its own slot. Partial
// files of a killed copy are skipped. Throws LauncherError when the game data folder cannot be
// walked.
std::vector<std::filesystem::path> files_run_would_lose(const std::filesystem::path& game_data,
                                                        const std::filesystem::path& slot);

// Keeps `files` of `game_data` in a new folder under "backups" named by `when` and
// safety_copy_label (" (2)", " (3)"... when that name is taken), with their folders, contents
// and modification times. Each file is linked where the file system allows it and otherwise
// copied through a temporary file and a rename. No files: nothing is written. Throws
// LauncherError naming each file that could not be kept.
SafetyCopy make_safety_copy(const StoreLayout& store, const std::filesystem::path& game_data,
                            const std::vector<std::filesystem::path>& files,
                            std::chrono::system_clock::time_point when);

// Once the launch has written what it writes, or failed: every linked file the game data folder
// still holds as that same file (one the launch did not get to replace) is given bytes of its
// own, so that the game writing into it later cannot change the copy. Throws LauncherError.
void detach_safety_copy(const SafetyCopy& copy, const std::filesystem::path& game_data);

inline constexpr std::size_t safety_copies_kept = 20;

// Removes all but the `keep` newest safety copies under "backups" (by name, which begins with
// the time), never `made`, and leaves every other entry there alone. Throws LauncherError on the
// first copy that cannot be removed.
void prune_safety_copies(const StoreLayout& store, const std::filesystem::path& made,
                         std::size_t keep = safety_copies_kept);
