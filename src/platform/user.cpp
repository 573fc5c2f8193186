/*
 * Asks the system who runs the process: GetUserNameW on Windows, elsewhere the user database entry
 * of the effective user id, from which both the login name and the home folder are taken.
 */
#include "platform/user.h"

#include "platform/launcher_error.h"
#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

#ifdef _WIN32

std::string login_name() {
    wchar_t buffer[257];
    DWORD length = sizeof buffer / sizeof buffer[0];
    if (!GetUserNameW(buffer, &length)) {
        throw LauncherError("read login name", "", "GetUserNameW failed with error " + std::to_string(GetLastError()));
    }
    // The length returned counts the terminating null, which must not end up in the name.
    return path_text(std::filesystem::path(std::wstring(buffer, length - 1)));
}

#else

namespace {

// The strings of the returned entry point into `buffer`, so the caller must keep it alive and
// unchanged until they are copied.
struct passwd user_entry(std::vector<char>& buffer) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    int error = 0;
    // ERANGE means the entry did not fit, so the buffer doubles until it does.
    while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        std::string reason = error != 0 ? system_reason(error) : "no entry for user id " + std::to_string(geteuid());
        throw LauncherError("read login name", "", reason);
    }
    return entry;
}

}  // namespace

std::string login_name() {
    std::vector<char> buffer;
    return user_entry(buffer).pw_name;
}

std::filesystem::path home_folder() {
    std::vector<char> buffer;
    return user_entry(buffer).pw_dir;
}

#endif
