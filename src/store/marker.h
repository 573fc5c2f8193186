#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "store/layout.h"

// The save marker "Quillmere_Launcher.ini" names the slot a folder's contents belong to. It
// travels with the save into the game data folder and back; it is the only record of that link.
// It also names the launcher folder that wrote it, by its path and by its id (launcher_identity.h),
// so that launchers in two folders sharing the one game data folder never write each other's
// play into their own slot of the same name, and a folder moved away keeps its play from a new
// folder made at its old path.

// What a marker says. `launcher_folder` is empty in a marker that does not name one (those of
// earlier launchers, hand-written ones); `launcher_id` is empty in one that names the folder by
// its path alone (those written before folders had an id).
struct SaveMarker {
    std::string slot_name;
    std::filesystem::path launcher_folder;
    std::string launcher_id;
};

// The marker's exact text: "[Info]", "name = {slot_name}", then, unless `launcher_folder` is
// empty, "launcher = {folder}", then, unless `launcher_id` is empty, "launcher_id = {id}", and an
// empty line, each ended by the platform's line end. The folder is written in ASCII whatever its
// name: "%" followed by two hex digits stands for each byte of its UTF-8 text that is not a
// printable ASCII character other than "%" (a blank is "%20"), so no code page, line end or blank
// can change it. Readers that know only "name" skip the keys.
std::string marker_text(std::string_view slot_name, const std::filesystem::path& launcher_folder = {},
                        std::string_view launcher_id = {});

// Creates or replaces the marker in `folder`, naming `slot_name` and the launcher folder
// `launcher_folder` by its path and its id (made when it has none; a folder whose id cannot be
// made is named by its path alone, as before ids), through a temporary file and a rename, so a
// failed write never leaves half a marker. An empty `launcher_folder` leaves both keys out.
// Throws LauncherError.
void write_marker(const std::filesystem::path& folder, std::string_view slot_name,
                  const std::filesystem::path& launcher_folder = {});

// What an INI text says as a marker, read by the common rules (see the .cpp). Throws
// LauncherError naming `source` when the text breaks them or lacks the name.
SaveMarker parse_marker(std::string_view text, const std::filesystem::path& source);
std::string parse_marker_name(std::string_view text, const std::filesystem::path& source);

// Reads the marker of `folder`: in the platform's encoding, or in UTF-8 when the file begins with
// a UTF-8 byte order mark. Throws LauncherError.
SaveMarker read_marker(const std::filesystem::path& folder);
std::string read_marker_name(const std::filesystem::path& folder);

// The launcher folder, other than `store`'s, that wrote `marker` and still exists: the play
// belongs to that launcher's slot, and Save here must not take it. Empty when the marker names no
// launcher folder, names this one, names one that is gone, or names a relative path. A marker
// with an id is this folder's when the id is this folder's (it may have been moved here), unless
// the folder at the written path holds that id too (this one is a copy of it). A marker with
// another id is another folder's while anything is at the written path: the path itself, when
// this folder was made at the path a moved folder left. A marker without an id names the folder
// by its path alone (under whatever spelling).
std::filesystem::path other_launcher_folder(const SaveMarker& marker, const StoreLayout& store);
