#pragma once

#include <filesystem>

// Whether two existing entries lie on one file system (one volume on Windows), so that a rename
// can move one next to the other. False when either cannot be looked at.
bool on_same_volume(const std::filesystem::path& first, const std::filesystem::path& second);
