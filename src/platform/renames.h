#pragma once

#include <filesystem>

// Renames `from` to `to` and refuses when `to` exists in any form, an empty folder included
// (a plain POSIX rename() would silently replace an empty folder). Throws LauncherError.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` over `to`, replacing a file of that name in one step: readers see the old
// file or the new one, never a mix. Throws LauncherError.
void rename_replacing_file(const std::filesystem::path& from, const std::filesystem::path& to);
