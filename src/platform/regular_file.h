#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The bytes of the launcher's own small files, read without ever waiting: a fifo or a device put
// in the place of one would have a plain open wait for a writer and hang the window. Anything but
// a regular file is refused before a byte is read, and with `follow_links` false a link is refused
// too. Empty with `reason` set when the file is missing, of another kind or cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& file, bool follow_links, std::string& reason);
