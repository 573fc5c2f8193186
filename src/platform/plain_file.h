#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>

// Opens `file` for writing as a new, empty plain file. Whatever had that name before (a file, a
// link to a file or to a folder, a hard link to someone else's file) is removed first and never
// written through, so a download or an unpacked member lands only where its name says. A folder
// of that name is not removed: the open then fails. On POSIX systems the file is created with
// `mode` less the umask; Windows has no such bits. Returns nullptr with errno set on failure.
std::FILE* create_plain_file(const std::filesystem::path& file, unsigned mode = 0666);

// Opens the plain file `file` to append to it, or returns nullptr with errno set: a link of that
// name (on Windows also any other reparse point), a folder or a missing file is never opened, so
// bytes are added only to the file that was written there before.
std::FILE* open_plain_file_to_append(const std::filesystem::path& file);

// Writes all of `data` to `file` through its descriptor's own write calls, past stdio's buffer, so
// that a reader of the file sees the bytes once it returns. False with errno set on failure.
bool write_plain(std::FILE* file, const char* data, std::size_t length);
