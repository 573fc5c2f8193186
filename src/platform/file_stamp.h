#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

// A file's size and last modification time, as precisely as its file system keeps them (the
// standard library's own times have whole seconds on some Windows runtimes): two stamps that
// differ say the file was written in between.
struct FileStamp {
    std::uintmax_t size = 0;
    std::chrono::nanoseconds modified{0};  // since 1970 UTC, as stamp_clock_now()
    bool operator==(const FileStamp&) const = default;
};

// The stamp of what `path` leads to; empty with `error` set when it cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path, std::error_code& error);

// The system clock now, on the scale of FileStamp::modified.
std::chrono::nanoseconds stamp_clock_now();

// Gives `path` the modification time `modified` (on the scale of FileStamp::modified), so that its
// stamp then shows exactly that time wherever the file system keeps it that finely. Returns
// whether it could, with `error` set when not.
bool set_modified_time(const std::filesystem::path& path, std::chrono::nanoseconds modified, std::error_code& error);
