#pragma once

#include <filesystem>
#include <string>

// A launcher folder is known by a random id kept in a small file of its own ("launcher.id"), not
// by its path: the id moves with the folder, so a folder moved away still knows the play it
// started, and a new folder made at the old path (the menu entry makes one) is not taken for it.
// A copy of the folder carries the id along; the marker's path tells the two apart.

inline constexpr const char* launcher_identity_file_name = "launcher.id";

// The id of `launcher_folder`, made (32 lower-case hex digits from the system's random source)
// when the folder has none yet (as the launcher's other small files, whole or not at all). A file of
// that name that holds no id is left as it is. Throws LauncherError when it can be neither read nor
// made.
std::string launcher_identity(const std::filesystem::path& launcher_folder);

// The id of `launcher_folder` as it is; empty when the folder has none, or none that reads as one.
std::string existing_launcher_identity(const std::filesystem::path& launcher_folder);
