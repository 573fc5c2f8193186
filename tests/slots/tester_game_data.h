#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/game_data_folder.h"
#include "support/drive_e.h"

// The game data folder of the player "tester", for a window test whose game plays in it.
struct TesterGameData {
    std::filesystem::path folder;
    // On Windows the highest folder of E:\Users\tester the test makes, to remove afterwards.
    std::filesystem::path made;
    std::string skip;     // why the test cannot run on this machine
    std::string failure;  // the drive E: the CI promises is missing
};

// On Linux the folder lies in a wine prefix under `temp`; on Windows it is on drive E:, and an
// E:\Users\tester there already is left alone.
inline TesterGameData tester_game_data([[maybe_unused]] const std::filesystem::path& temp) {
    TesterGameData tester;
#ifdef _WIN32
    if (!drive_e_present()) {
        if (drive_e_required()) {
            tester.failure = "drive E: is missing";
        } else {
            tester.skip = "no drive E: on this machine";
        }
        return tester;
    }
    tester.folder = game_data_folder("tester");
    const std::filesystem::path user_folder = tester.folder.parent_path().parent_path().parent_path();
    if (std::filesystem::exists(user_folder)) {
        tester.skip = "E:\\Users\\tester exists already; left alone";
        return tester;
    }
    tester.made = user_folder;
    while (!std::filesystem::exists(tester.made.parent_path())) tester.made = tester.made.parent_path();
#else
    setenv("WINEPREFIX", (temp / "prefix").c_str(), 1);
    tester.folder = game_data_folder("tester");
#endif
    return tester;
}
