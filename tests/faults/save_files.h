#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// Made-up save files whose bytes depend on their index and generation, so that a check can tell
// a slot file that is old and whole, new and whole, or torn.
struct SaveFile {
    std::string name;  // relative path, "file0" or "data/3/chunk-0042.bin"
    std::string bytes;
};
using SaveFiles = std::vector<SaveFile>;

// `count` files ("file0", "quillmere.ini", then chunks spread over `folders` sub-folders) of
// generation `generation`, each between `min_size` and `max_size` bytes.
SaveFiles make_save_files(int count, int generation, std::size_t min_size, std::size_t max_size, int folders);

// Writes every file under `folder`, and a marker naming `slot_name` beside them.
void write_save_files(const std::filesystem::path& folder, const SaveFiles& files, const std::string& slot_name);

// What became of each file of `newer` in `slot`, where it was `older` before (or absent).
struct SlotCensus {
    int old_files = 0;
    int new_files = 0;
    int torn = 0;  // neither the old bytes nor the new ones, or missing although it existed
    int partials = 0;
    std::vector<std::string> torn_names;
    std::string text() const;  // "7 new, 4 old, 0 torn, 0 temporaries"
};
SlotCensus take_census(const std::filesystem::path& slot, const SaveFiles& older, const SaveFiles& newer);

// The files of `older` (what a folder held before an action) that are neither in `folder` with
// those bytes any more nor in one of the finished copies directly under `backups`: play lost.
std::vector<std::string> files_lost(const std::filesystem::path& folder, const std::filesystem::path& backups,
                                    const SaveFiles& older);

// The files under `backups` that still share their bytes with a file of another name (a hard
// link), and the copies there that are still unfinished: what a game writing in place could change.
std::vector<std::string> shared_or_unfinished(const std::filesystem::path& backups);
