#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The launcher's own small files (the save marker, the record of the running game), read and
// written whole.

// Creates or replaces `file` with `bytes` through a partial file of this process beside it,
// flushed to the disk before its rename and the folder's entry after it, so that neither a failed
// write nor a crash ever leaves half a file. Throws LauncherError naming `operation` and `file`.
void replace_whole_file(const std::filesystem::path& file, std::string_view bytes, std::string_view operation);

// The bytes of `file`. Throws LauncherError naming `operation` and `file`.
std::string read_whole_file(const std::filesystem::path& file, std::string_view operation);
