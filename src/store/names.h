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
