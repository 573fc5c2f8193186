#pragma once

#include <cstdlib>
#include <filesystem>

#include "support/temp_folder.h"

// Qt warns without XDG_RUNTIME_DIR and keeps its local sockets there: a window test that runs
// without one (outside ctest's scripts) gets a private temp folder for the whole run.
inline void ensure_runtime_folder() {
#ifndef _WIN32
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
    static TempFolder runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
#endif
}
