// One installation and nothing else, for the kill loop:
//   install_kill_driver LAUNCHER_FOLDER RELEASE_BASE CA_FILE TAG NAME
// Writes the installation's log lines on standard output as the launcher does, line by line, so
// that the parent can time its SIGKILL from "fichier télécharger"; exits 0 once the version is
// installed, 1 when the installation failed.
#include <atomic>
#include <cstdio>

#include "install/install_pipeline.h"
#include "platform/launcher_error.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: install_kill_driver LAUNCHER_FOLDER RELEASE_BASE CA_FILE TAG NAME\n", stderr);
        return 2;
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
