#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Where the launcher's own files lie inside its launcher folder (the working directory at
// start-up). Names are joined as given; callers check them with require_plain_name first.
struct StoreLayout {
    std::filesystem::path launcher_folder;

    std::filesystem::path versions() const { return launcher_folder / "versions"; }
    std::filesystem::path saves() const { return launcher_folder / "saves"; }
    std::filesystem::path temp_zip() const { return launcher_folder / "temp.zip"; }
    // What lets a later installation of the same release resume the part "temp.zip" holds.
    std::filesystem::path temp_zip_record() const { return launcher_folder / "temp.zip.resume"; }
    // Run's safety copies of what it replaced; created when one is first needed.
    std::filesystem::path backups() const { return launcher_folder / "backups"; }
    std::filesystem::path temp_unpack() const { return launcher_folder / "temp.unpack"; }
    // The record of the game Run started last, kept while it may still run; a file, so no
    // listing shows it.
    std::filesystem::path running_game_record() const { return launcher_folder / "game.running"; }
    // Where an installation copies a version when "versions" lies on another disk than the
    // staging folder, so that the last step is one rename on that disk. The version listing skips it.
    std::filesystem::path versions_incoming() const { return versions() / versions_incoming_name; }
    static constexpr const char* versions_incoming_name = ".quillmere-incoming";
    std::filesystem::path version(const std::string& name) const;
    std::filesystem::path slot(const std::string& name) const;
    std::filesystem::path asset(const std::string& file_name) const { return launcher_folder / file_name; }
};

// The installed versions' names: the folders of "versions" (links to folders included), but the
// launcher's own copy in progress. Throws LauncherError when "versions" cannot be listed.
std::vector<std::string> list_versions(const StoreLayout& store);

// The launcher never creates "saves" itself: an action that would write a slot into a missing
// library refuses instead, so a launcher started from the wrong folder writes nothing there.
// Throws LauncherError.
void require_saves_folder(const StoreLayout& store);

inline constexpr const char* game_executable_name = "QUILLMERE.exe";
inline constexpr const char* marker_file_name = "Quillmere_Launcher.ini";
// The game's own save files in the game data folder, which a launch removes before it copies a
// slot in.
inline constexpr const char* game_save_file_names[] = {"file0", "quillmere.ini"};
