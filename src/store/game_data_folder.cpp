/*
 * Composes the path as text and path parts for each platform; whether the folder exists is left to
 * the caller.
 */
#include "store/game_data_folder.h"

#include "platform/path_text.h"

#ifndef _WIN32
#include <cstdlib>

#include "platform/user.h"
#endif

#ifdef _WIN32

std::filesystem::path game_data_folder(const std::string& username) {
    // A plain string join: drive-relative "E:" plus backslashes, exactly the game's own pattern.
    return path_from_text("E:\\Users\\" + username + "\\AppData\\Local\\QUILLMERE");
}

#else

std::filesystem::path game_data_folder(const std::string& username) {
    std::filesystem::path prefix;
    // An empty WINEPREFIX counts as unset. With WINEPREFIX=/w and user "u1" the result is
    // /w/drive_c/users/u1/AppData/Local/QUILLMERE.
    if (const char* wine_prefix = std::getenv("WINEPREFIX"); wine_prefix != nullptr && *wine_prefix != '\0') {
        prefix = wine_prefix;
    } else {
        prefix = home_folder() / ".wine";
    }
    return prefix / "drive_c" / "users" / path_from_text(username) / "AppData" / "Local" / "QUILLMERE";
}

#endif
