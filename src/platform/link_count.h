#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

// How many names (hard links) the file `path` leads to has, links followed: a kept file with more
// than one still shares its bytes with another folder's file, and a write there changes both. The
// standard library's hard_link_count says 1 for every file on some Windows runtimes. Empty with
// `error` set when the file cannot be looked at.
std::optional<std::uint64_t> link_count(const std::filesystem::path& path, std::error_code& error);
