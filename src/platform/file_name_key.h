#pragma once

#include <filesystem>

// The text by which relative paths (with the platform's separators) that name one file compare
// equal on this system. Windows file systems ignore case, and Windows drops the dots and blanks
// that end a name ("Data.pak", "data.pak", "data.pak." and "data.pak " are one file): there each
// part of the path is stripped of them and upper-cased. Elsewhere a path is its own key.
std::filesystem::path::string_type file_name_key(std::filesystem::path::string_type relative);
