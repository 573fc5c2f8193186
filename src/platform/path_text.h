#pragma once

#include <filesystem>
#include <string>

// A path as the UTF-8 text that log lines and reports print, with the platform's separators.
std::string path_text(const std::filesystem::path& path);

// The path named by UTF-8 text (names typed in a window, read from a marker).
std::filesystem::path path_from_text(const std::string& text);
