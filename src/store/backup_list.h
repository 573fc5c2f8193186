#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/backups.h"
#include "store/layout.h"

// The copies of "backups" as the copies window lists them: what each is, when it was made, and
// what it holds.
struct ListedBackup {
    RecordedBackup backup;
    std::string made_at;        // "YYYY-MM-DD HH:MM:SS", from its name
    std::uint64_t files = 0;    // its files, the marker aside
    std::uint64_t bytes = 0;    // their size
    std::uint64_t changed = 0;  // a Save's: the files it replaced and those it created
};

// The copies of the Runs, Saves and restores of `slot`, newest first, then every deleted slot,
// newest first. Throws LauncherError on a record that cannot be read.
std::vector<ListedBackup> listed_backups(const StoreLayout& store, const std::string& slot);

// The size of every file under "backups"; 0 without it.
std::uint64_t backups_room(const StoreLayout& store);
