// One Run's file work, one Save or one Delete of a slot and nothing else, for the kill loops:
// action_kill_driver run|save|delete LAUNCHER_FOLDER GAME_DATA [SLOT] (run and delete name the
// slot; a run starts no game). Writes one byte to file descriptor 3 just before the action starts,
// so that the parent can time its SIGKILL from there, then exits 0 (1 when the action failed).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/launcher_error.h"
#include "save_under_test.h"
#include "slots/launch.h"
#include "store/entry_actions.h"

int main(int argc, char** argv) {
    const std::string action = argc > 1 ? argv[1] : "";
    const bool names_a_slot = action == "run" || action == "delete";
    if (argc != (names_a_slot ? 5 : 4) || !(names_a_slot || action == "save")) {
        std::fputs("usage: action_kill_driver run|save|delete LAUNCHER_FOLDER GAME_DATA [SLOT]\n", stderr);
        return 2;
    }
    const StoreLayout store{argv[2]};
    const char started = 's';
    if (write(3, &started, 1) != 1) return 2;
    close(3);
    try {
        if (action == "save") {
            run_save(store, argv[3]);
        } else if (action == "run") {
            prepare_launch(store, argv[3], "V", argv[4]);
        } else {
            delete_save_slot(store, argv[4]);
        }
    } catch (const LauncherError& failure) {
        std::fprintf(stderr, "action_kill_driver: %s\n", failure.what());
        return 1;
    }
    return 0;
}
