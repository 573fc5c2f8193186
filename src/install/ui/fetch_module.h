#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "install/fetch_table.h"

// The program's installations, from the fetch module, which is loaded at the first installation
// (or the first repair of a version before Run) and stays loaded until the program ends: before
// that nothing of the network stack is mapped.
// Where the program is built with that code linked in (Windows, whose libraries are all linked
// statically: there is nothing to load later), its own table is used instead. Used on the UI
// thread, and on Run's worker for a repair.
//
//     FetchModule installations(settings);
//     set_installations([&installations] { return installations.installations(); });
class FetchModule {
  public:
    // `files`: where the module may be, tried in order; none: fetch_module_files().
    explicit FetchModule(InstallSettings settings, std::vector<std::filesystem::path> files = {});
    // Waits for every installation and ends the worker.
    ~FetchModule();
    FetchModule(const FetchModule&) = delete;
    FetchModule& operator=(const FetchModule&) = delete;

    // The first time: loads the module and starts its worker. Throws LauncherError when no file
    // holds a module of this build, and tries again at the next call.
    Installations installations();

    // As InstallationWorker's; nothing to do before the first installation.
    void cancel_all();
    void join_all();

  private:
    const InstallSettings settings_;
    const std::vector<std::filesystem::path> files_;
    std::mutex loading_;  // guards installations_, set once
    Installations installations_;

    Installations loaded();
};

// Where the running program's module is: beside it, then in fetch_module_folder.
std::vector<std::filesystem::path> fetch_module_files();
