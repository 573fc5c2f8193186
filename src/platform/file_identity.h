#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

// What a path really leads to, links followed: which file or folder it is, and how the file stood
// when last looked at. Two paths with the same identity are one file or folder, however many links
// lie between: a copy that follows links uses this to reach each folder once.

struct FileIdentity {
    std::uint64_t device = 0;  // the volume (st_dev; the volume serial number on Windows)
    std::uint64_t file = 0;    // the file on it (st_ino; the file index on Windows)
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what `path` leads to; empty with `error` set when it cannot be read (missing, a
// dangling link, no permission).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error);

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

// What `path` itself is, a link not followed, and for a file how it stands: one look for a copy
// that must know both before it decides anything.
enum class EntryKind { missing, file, folder, link, other };
struct EntryState {
    EntryKind kind = EntryKind::missing;
    FileStamp stamp;  // of a file only
};

// The state of `path`; a missing path is EntryKind::missing, not a failure. Empty with `error`
// set when it cannot be read (no permission, a path through a file).
std::optional<EntryState> entry_state(const std::filesystem::path& path, std::error_code& error);

// As entry_state, but of what `path` leads to, links followed (never EntryKind::link; a dangling
// link is missing).
std::optional<EntryState> file_state(const std::filesystem::path& path, std::error_code& error);

// Whether `path` itself is a link: a symbolic link, or on Windows also a junction (a mount point
// reparse point). Other reparse points (cloud placeholders, deduplicated files) are plain files.
// A missing path is no link.
bool is_link(const std::filesystem::path& path);

// Whether anything has the name `path`: a file, a folder or a link, even one that leads nowhere.
bool entry_exists(const std::filesystem::path& path);
