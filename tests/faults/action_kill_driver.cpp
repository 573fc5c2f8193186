// One Run's file work, one Save, one Delete of a slot or one restore of a copy and nothing else,
// for the kill loops: action_kill_driver run|save|delete|restore LAUNCHER_FOLDER GAME_DATA
// [SLOT|COPY] [--stop-at MOMENT] (run and delete name the slot, restore the copy in backups; a run
// starts no game). Writes one byte to file descriptor 3 just before
// the action starts, so that the parent can time its SIGKILL from there, and once the action has
// ended a line "copies N" (how many copies of a file's bytes it made) and a line "step S" for each
// named step it passed; then exits 0 (1 when the action failed).
//
// With --stop-at it kills itself with SIGKILL at that moment: "copy:N" once the Nth copy of a
// file's bytes is made (before that file is renamed into place), "copy-of:NAME" once a file named
// NAME is copied, or one of the steps of store/copy_clock.h by its text. So each such moment is hit
// on every run, whatever the machine's speed.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher_error.h"
#include "save_under_test.h"
#include "slots/launch.h"
#include "slots/restore.h"
#include "store/copy_clock.h"
#include "store/entry_actions.h"

namespace {

// The real clock, counting copies and steps, and stopping the process at `stop_at`.
class StoppingClock {
  public:
    explicit StoppingClock(std::string stop_at) : stop_at_(std::move(stop_at)) {
        const CopyClock real = real_copy_clock();
        replace_copy_clock(CopyClock{real.now, real.sleep,
                                     [this](const std::filesystem::path& source) {
                                         const int copy = ++copies_;
                                         stop_if("copy:" + std::to_string(copy));
                                         stop_if("copy-of:" + source.filename().string());
                                     },
                                     [this](std::string_view step) {
                                         {
                                             const std::lock_guard lock(mutex_);
                                             steps_.emplace_back(step);
                                         }
                                         stop_if(std::string(step));
                                     }});
    }

    std::string report() const {
        std::string text = "copies " + std::to_string(copies_.load()) + "\n";
        const std::lock_guard lock(mutex_);
        for (const std::string& step : steps_) text += "step " + step + "\n";
        return text;
    }

  private:
    void stop_if(const std::string& moment) const {
        if (!stop_at_.empty() && moment == stop_at_) kill(getpid(), SIGKILL);
    }

    std::string stop_at_;
    std::atomic<int> copies_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

void tell_parent(const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t now = write(3, text.data() + written, text.size() - written);
        if (now <= 0) return;
        written += static_cast<std::size_t>(now);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string stop_at;
    if (argc > 2 && std::string(argv[argc - 2]) == "--stop-at") {
        stop_at = argv[argc - 1];
        argc -= 2;
    }
    const std::string action = argc > 1 ? argv[1] : "";
    const bool names_a_slot = action == "run" || action == "delete" || action == "restore";
    if (argc != (names_a_slot ? 5 : 4) || !(names_a_slot || action == "save")) {
        std::fputs(
            "usage: action_kill_driver run|save|delete|restore LAUNCHER_FOLDER GAME_DATA [SLOT|COPY] [--stop-at "
            "MOMENT]\n",
            stderr);
        return 2;
    }
    const StoreLayout store{argv[2]};
    StoppingClock clock(stop_at);
    tell_parent("s");
    int status = 0;
    try {
        if (action == "save") {
            run_save(store, argv[3]);
        } else if (action == "run") {
            prepare_launch(store, argv[3], "V", argv[4]);
        } else if (action == "delete") {
            delete_save_slot(store, argv[4]);
        } else {
            restore_backup(store, argv[3], argv[4]);
        }
    } catch (const LauncherError& failure) {
        std::fprintf(stderr, "action_kill_driver: %s\n", failure.what());
        status = 1;
    }
    tell_parent(clock.report());
    close(3);
    return status;
}
