#pragma once

#include <filesystem>
#include <string>

// The login name of the user running the launcher, as UTF-8. Read from the user database (not
// from a terminal or the environment), so it works under a desktop session and in CI alike.
// Throws LauncherError when it cannot be read.
std::string login_name();

// The folder in which the game keeps its current save for the user `username`.
// Windows: E:\Users\{username}\AppData\Local\QUILLMERE, always on drive E:.
// Elsewhere the game runs under Wine, so it is that folder inside the Wine prefix Wine itself
// uses: $WINEPREFIX, or ".wine" in the user's home directory.
std::filesystem::path game_data_folder(const std::string& username);
