// A launcher that is closed while its game plays: run_and_quit_driver LAUNCHER_FOLDER GAME_DATA
// VERSION SLOT does the launch of the Run button (launch_slot) and exits at once, 0 when the
// game started (1 when the launch failed), leaving the game running on its own.
#include <cstdio>

#include "platform/launcher_error.h"
#include "slots/launch.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: run_and_quit_driver LAUNCHER_FOLDER GAME_DATA VERSION SLOT\n", stderr);
        return 2;
    }
    RunningProgram game;
    try {
        launch_slot(StoreLayout{argv[1]}, argv[2], argv[3], argv[4], game);
    } catch (const LauncherError& failure) {
        std::fprintf(stderr, "run_and_quit_driver: %s\n", failure.what());
        return 1;
    }
    return 0;
}
