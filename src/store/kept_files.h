#pragma once

#include <filesystem>
#include <vector>

// A safety copy keeps a file as a second name (a hard link) of the file it keeps wherever it can:
// that costs nothing, and the action that replaces the file does so through a new file, so the
// kept name holds on to the old bytes. Until then, and for a file the action never got to replace,
// both names share the bytes, and a write in place through either would change the other.

// Once the action that made the copy `folder` has written what it writes, or failed: each of
// `linked` (paths relative to `folder`) that is still a second name of another file gets bytes of
// its own; one that cannot get them (a full disk) is removed from the copy instead, since its other
// name still holds those bytes. When each of `linked` still was shared and the copy's other files
// are known to be what they were copied from still holds (`others_unchanged`), the action changed
// nothing the copy keeps: it is removed whole, and false returned. Throws LauncherError when a
// shared file can be neither copied nor removed.
bool finish_kept_files(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& linked,
                       bool others_unchanged);

// Every file under `folder` (paths relative to it), for finishing a copy whose list was lost.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder);
