#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file_stamp.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

// What `path` itself is, a link not followed, and for a file how it stands, read together for a
// copy that must know both before it decides anything. On Linux that is one look (lstat); on
// Windows it takes up to three calls (the attributes, a reparse point's tag, then the file's own
// record), so an entry that becomes a link between them is taken for what the link leads to.
enum class EntryKind { missing, file, folder, link, other };
struct EntryState {
    EntryKind kind = EntryKind::missing;
    FileStamp stamp;  // of a file only
};

#ifndef _WIN32
// The state a record read by lstat, stat or their *at forms tells.
EntryState entry_state_of(const struct stat& status);
// The state one of those looks told: `looked` what it returned, `status` what it read. A missing
// entry is EntryKind::missing; any other failure leaves it empty with `error` set from errno.
std::optional<EntryState> entry_state_looked(int looked, const struct stat& status, std::error_code& error);
#endif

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
