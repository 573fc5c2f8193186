#pragma once

#include <filesystem>

// Whether the files `one` and `other` hold the same bytes: sizes first, then contents, read in
// step a piece of at most 128 KiB of each at a time. A file that cannot be read, or that grew
// while it was read, counts as different, so that whoever asks copies or keeps it rather than
// lose it.
bool same_bytes(const std::filesystem::path& one, const std::filesystem::path& other);
