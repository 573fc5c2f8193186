#pragma once

#include <cstdint>
#include <filesystem>

// The unit in which the file system of the existing entry `path` hands out room to files (its
// block size, a cluster on Windows): a file takes its size rounded up to it. 4096 when the file
// system does not say.
std::uint64_t allocation_unit(const std::filesystem::path& path);
