#pragma once

#include <filesystem>
#include <string>

// A path as the UTF-8 text that log lines and reports print, with the platform's separators.
// Every path has one, and path_from_text gives it back exactly: a name that is no text (bytes
// that are not UTF-8 elsewhere, a lone UTF-16 surrogate on Windows) keeps those bytes (on
// Windows the three bytes UTF-8 would give the surrogate), so that it is not valid UTF-8.
std::string path_text(const std::filesystem::path& path);

// The path named by UTF-8 text (names typed in a window, read from a marker), or by a text
// path_text gave. On Windows a byte that begins no UTF-8 sequence stands for U+FFFD.
std::filesystem::path path_from_text(const std::string& text);
