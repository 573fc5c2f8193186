#pragma once

#include <filesystem>

// The folder in which the current user's programs keep their data: $XDG_DATA_HOME, or
// ~/.local/share when that is unset, empty or not absolute (as the XDG base directory rules
// say); %LOCALAPPDATA% on Windows. Throws LauncherError when the environment names none.
std::filesystem::path user_data_home();
