/*
 * Asks the system for the running program's path: on Windows through a buffer that grows until the
 * path fits, elsewhere by reading the link the kernel keeps under /proc.
 */
#include "platform/executable_path.h"

#include <string>
#include <system_error>

#include "platform/launcher_error.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

fs::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw LauncherError("find the program's own file", "",
                                "GetModuleFileNameW failed with error " + std::to_string(GetLastError()));
        }
        // A path that filled the buffer may have been cut short.
        if (length < buffer.size()) return fs::path(buffer.substr(0, length));
        // Doubling from MAX_PATH gives 260, 520, then 1040 characters, until the result leaves
        // room to spare.
        buffer.resize(buffer.size() * 2);
    }
}

#else

fs::path executable_path() {
    const fs::path self = "/proc/self/exe";
    std::error_code error;
    // The error_code overload does not throw filesystem_error, so a failed read reaches callers as
    // LauncherError.
    fs::path target = fs::read_symlink(self, error);
    if (error) throw LauncherError("find the program's own file", self, error);
    return target;
}

#endif
