#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The seeds of one fuzz corpus folder, each file's bytes as one input, in file name order.
struct Seed {
    std::string file;   // the seed's file name, for reports
    std::string bytes;  // the input itself
};
std::vector<Seed> corpus_seeds(const std::filesystem::path& folder);

// This suite's own rule, written apart from the code under test: a name that must never reach the
// file system as one folder name (empty, "." or "..", or holding "/", "\", ":" or a NUL).
bool is_hostile_name(std::string_view name);

// Where `name` would lead as a folder name under `library` if it were not refused, when that
// place lies inside `sandbox` (so a test may plant something there to be hit); empty otherwise.
std::filesystem::path bait_place(const std::filesystem::path& library, std::string_view name,
                                 const std::filesystem::path& sandbox);

// Plants a folder holding one file at bait_place(library, name, sandbox) where there is none yet.
void plant_bait(const std::filesystem::path& library, std::string_view name, const std::filesystem::path& sandbox);

// "a\b", "C:evil", "<NUL>" ...: a seed as a table cell can show it.
std::string shown_seed(std::string_view bytes);
