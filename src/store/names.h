#pragma once

#include <string>
#include <string_view>

// A plain name is one folder name under "versions" or "saves": not empty, not "." or "..", and
// free of "/", "\" and ":", so it can never climb out of its library or name a drive.
bool is_plain_name(std::string_view name);

// The sentinel entries that head the two drop-downs and stand for "create a new one".
inline constexpr const char* new_version_sentinel = "Nouvelle version";
inline constexpr const char* new_save_sentinel = "Nouvelle save";

// Throws LauncherError naming `what` ("version name", "slot name", "release tag") when `name`
// is not a plain name.
void require_plain_name(std::string_view what, std::string_view name);

// Why `name`, written into a marker, would not read back byte for byte, or "" when it would.
// The reader drops blanks at either end, ends the value at a line end and reads "%%" as "%";
// on Windows the marker is in the ANSI code page. A name the marker changes makes Save write
// into another slot than the one it came from.
std::string marker_name_problem(std::string_view name);

// Slot and version names, on every action that uses one: a plain name that comes back from a
// marker unchanged. Throws LauncherError naming `what` and why.
void require_entry_name(std::string_view what, std::string_view name);

// As require_entry_name, for a name a new entry is about to get; `sentinel` is refused too,
// since an entry of that name could never be chosen in its drop-down.
void require_new_entry_name(std::string_view what, std::string_view name, std::string_view sentinel);

// A release tag becomes the name of the folder the archive unpacks into: a plain name, with no
// blank at either end and no control character (a typing slip the server would only answer
// with "not found").
void require_release_tag(std::string_view tag);
