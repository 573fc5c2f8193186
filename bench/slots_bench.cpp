// Runs the launch file work (without starting the game) or Save on given folders, for
// bench/slots_bench.sh to time against cp -a.
#include <cstdio>
#include <exception>
#include <string>

#include "slots/launch.h"
#include "slots/save_back.h"

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s launch|save LAUNCHER_FOLDER GAME_DATA_FOLDER [SLOT]\n", argv[0]);
        return 2;
    }
    const std::string action = argv[1];
    const StoreLayout store{argv[2]};
    const std::filesystem::path game_data = argv[3];
    try {
        if (action == "launch" && argc == 5) {
            // The installed version only has to hold its executable; nothing is started.
            prepare_launch(store, game_data, "V", argv[4]);
        } else if (action == "save") {
            save_back(store, game_data);
        } else {
            std::fprintf(stderr, "unknown action %s\n", action.c_str());
            return 2;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
