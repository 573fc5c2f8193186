// One installation and nothing else, for the kill loop:
//   install_kill_driver LAUNCHER_FOLDER RELEASE_BASE CA_FILE TAG NAME [unpacked|copied N]
// Writes the installation's log lines on standard output as the launcher does, line by line, so
// that the parent can time its SIGKILL from "fichier télécharger"; exits 0 once the version is
// installed, 1 when the installation failed. With "unpacked N" it kills itself once the unpacking
// wrote its Nth file, with "copied N" once the copy onto the versions disk copied its Nth file:
// a kill at a named point of a step, wherever the machine's speed would have put a timed one.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/unpack.h"
#include "install/install_pipeline.h"
#include "platform/launcher_error.h"
#include "store/copy_clock.h"

namespace {

std::atomic<long> files_done{0};
long kill_at = 0;

void count_and_maybe_die(const std::filesystem::path&) {
    if (files_done.fetch_add(1) + 1 == kill_at) kill(getpid(), SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 8) {
        std::fputs("usage: install_kill_driver LAUNCHER_FOLDER RELEASE_BASE CA_FILE TAG NAME [unpacked|copied N]\n",
                   stderr);
        return 2;
    }
    if (argc == 8) {
        kill_at = std::atol(argv[7]);
        if (std::strcmp(argv[6], "unpacked") == 0) {
            replace_member_written_hook(count_and_maybe_die);
        } else if (std::strcmp(argv[6], "copied") == 0) {
            CopyClock clock = real_copy_clock();
            clock.after_copy = count_and_maybe_die;
            replace_copy_clock(clock);
        } else {
            std::fprintf(stderr, "install_kill_driver: no step \"%s\"\n", argv[6]);
            return 2;
        }
    }
    InstallSettings settings;
    settings.release_base = argv[2];
    settings.download.ca_file = argv[3];
    const std::atomic<bool> cancel{false};
    try {
        return install_version(StoreLayout{argv[1]}, argv[5], argv[4], settings, {}, cancel) ==
                       InstallOutcome::installed
                   ? 0
                   : 1;
    } catch (const LauncherError& failure) {
        std::fprintf(stderr, "install_kill_driver: %s\n", failure.what());
        return 1;
    }
}
