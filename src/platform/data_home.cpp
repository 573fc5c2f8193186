/*
 * Picks the folder from environment variables alone and creates nothing, so the result may not
 * exist yet. The build takes one of two definitions by platform; either returns a non-empty path
 * or throws LauncherError.
 */
#include "platform/data_home.h"

#include <cstdlib>

#include "platform/launcher_error.h"

namespace fs = std::filesystem;

#ifdef _WIN32

fs::path user_data_home() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0') {
        throw LauncherError("find the user's data folder", "", "LOCALAPPDATA is not set");
    }
    return fs::path(local);
}

#else

namespace {

// An absolute path from the environment, or an empty one; relative values are ignored.
fs::path absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    // A set but empty value passes this test, becomes an empty path, and is dropped below as not
    // absolute.
    if (value == nullptr) return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

}  // namespace

fs::path user_data_home() {
    if (fs::path data_home = absolute_from_environment("XDG_DATA_HOME"); !data_home.empty()) return data_home;
    if (fs::path home = absolute_from_environment("HOME"); !home.empty()) return home / ".local" / "share";
    throw LauncherError("find the user's data folder", "", "neither XDG_DATA_HOME nor HOME is an absolute path");
}

#endif
