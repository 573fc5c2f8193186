#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The save marker "Quillmere_Launcher.ini" names the slot a folder's contents belong to. It
// travels with the save into the game data folder and back; it is the only record of that link.

// The marker's exact text for `slot_name`: "[Info]", "name = {slot_name}", an empty line, each
// ended by the platform's line end.
std::string marker_text(std::string_view slot_name);

// Creates or replaces the marker in `folder`, through a temporary file and a rename, so a failed
// write never leaves half a marker. Throws LauncherError.
void write_marker(const std::filesystem::path& folder, std::string_view slot_name);

// The value of key "name" in section "Info" of an INI text, read by the common rules (see the
// .cpp). Throws LauncherError naming `source` when the text breaks them or lacks the name.
std::string parse_marker_name(std::string_view text, const std::filesystem::path& source);

// Reads the marker of `folder` and returns its slot name: in the platform's encoding, or in UTF-8
// when the file begins with a UTF-8 byte order mark. Throws LauncherError.
std::string read_marker_name(const std::filesystem::path& folder);
