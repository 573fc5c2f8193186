#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

// Which file or folder a path really leads to, links followed. Two paths with the same identity
// are one file or folder, however many links lie between: a copy that follows links uses this to
// reach each folder once.
struct FileIdentity {
    std::uint64_t device = 0;  // the volume (st_dev; the volume serial number on Windows)
    std::uint64_t file = 0;    // the file on it (st_ino; the file index on Windows)
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what `path` leads to; empty with `error` set when it cannot be read (missing, a
// dangling link, no permission).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error);
