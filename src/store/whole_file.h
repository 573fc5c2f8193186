#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// The launcher's own small files (the save marker, the record of the running game), read and
// written whole.

// Whether replace_whole_file flushes the folder's entry after its rename, or leaves that to its
// caller: for a file whose old whole self a crash may as well leave, or one the caller flushes the
// folder of once for several renames.
enum class FolderFlush { with_the_file, by_the_caller };

// Creates or replaces `file` with `bytes` through a partial file of this process beside it,
// flushed to the disk before its rename and (unless `folder_flush` says otherwise) the folder's
// entry after it, so that neither a failed write nor a crash ever leaves half a file. Throws
// LauncherError naming `operation` and `file`.
void replace_whole_file(const std::filesystem::path& file, std::string_view bytes, std::string_view operation,
                        FolderFlush folder_flush = FolderFlush::with_the_file);

// Hands the next part of a file's bytes on to the file.
using WritePart = std::function<void(std::string_view part)>;

// As replace_whole_file, the bytes being handed on by `write` a part at a time, so that a large
// file (the record of a version of 100,000 files) never stands whole in memory.
void replace_whole_file_in_parts(const std::filesystem::path& file, const std::function<void(const WritePart&)>& write,
                                 std::string_view operation, FolderFlush folder_flush = FolderFlush::with_the_file);

// The bytes of `file`, a regular file (links followed unless `follow_links` is false), read
// without waiting (read_regular_file): a fifo in its place is refused, never waited on. Throws
// LauncherError naming `operation` and `file`.
std::string read_whole_file(const std::filesystem::path& file, std::string_view operation, bool follow_links = true);
