#pragma once

#include <array>
#include <filesystem>

// The launcher folder a player gets from the menu entry (--user-folder): a folder of the
// user's data home, set up at start-up with what a launcher folder needs, from the assets
// installed with the program.

inline constexpr const char* user_folder_name = "quillmere-launcher";
inline constexpr const char* log_file_name = "launcher.log";
inline constexpr std::array<const char*, 3> launcher_assets = {"loading.png", "new.wav", "start.wav"};

// Creates `folder` with its parents, and "versions" and "saves" in it, where they are missing.
// Throws LauncherError naming the folder that could not be made (a file of its name included).
void create_user_folder(const std::filesystem::path& folder);

// Copies each of launcher_assets that `folder` lacks from `data_folder`. An entry already of
// that name is the player's and stays as it is. Each copy goes through a temporary file and a
// rename, so a copy cut short never stands as the asset. Throws LauncherError naming the asset
// that could not be copied, such as one the data folder lacks.
void copy_missing_assets(const std::filesystem::path& folder, const std::filesystem::path& data_folder);

// Where the assets installed with the program at `executable` lie: "<prefix>/share/
// quillmere-launcher" for "<prefix>/bin/quillmere-launcher", wherever the prefix is. Where no such
// folder holds "loading.png", it is the executable's own folder if that holds it (an unpacked
// Windows package), else the assets a build generated in "<build>/assets" beside "<build>/src".
std::filesystem::path installed_data_folder(const std::filesystem::path& executable);
