// One Save and nothing else, for the kill loop: save_kill_driver LAUNCHER_FOLDER GAME_DATA.
// Writes one byte to file descriptor 3 just before the Save starts, so that the parent can time
// its SIGKILL from there, then exits 0 (1 when the Save failed).
#include <unistd.h>

#include <cstdio>

#include "platform/launcher_error.h"
#include "save_under_test.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: save_kill_driver LAUNCHER_FOLDER GAME_DATA\n", stderr);
        return 2;
    }
    const StoreLayout store{argv[1]};
    const char started = 's';
    if (write(3, &started, 1) != 1) return 2;
    close(3);
    try {
        run_save(store, argv[2]);
    } catch (const LauncherError& failure) {
        std::fprintf(stderr, "save_kill_driver: %s\n", failure.what());
        return 1;
    }
    return 0;
}
