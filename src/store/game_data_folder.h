#pragma once

#include <filesystem>
#include <string>

// The folder in which the game keeps its current save for the user `username`.
// Windows: E:\Users\{username}\AppData\Local\QUILLMERE, always on drive E:.
// Elsewhere the game runs under Wine, so it is that folder inside the Wine prefix Wine itself
// uses: $WINEPREFIX, or ".wine" in the user's home folder.
std::filesystem::path game_data_folder(const std::string& username);
