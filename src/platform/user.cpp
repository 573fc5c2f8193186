#include "platform/user.h"

#include "platform/path_text.h"
#include "store/launcher_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>
#endif

#ifdef _WIN32

std::string login_name() {
    wchar_t buffer[257];
    DWORD length = sizeof buffer / sizeof buffer[0];
    if (!GetUserNameW(buffer, &length)) {
        throw LauncherError("read login name", "", "GetUserNameW failed with error " + std::to_string(GetLastError()));
    }
    return path_text(std::filesystem::path(std::wstring(buffer, length - 1)));
}

std::filesystem::path game_data_folder(const std::string& username) {
    // A plain string join: drive-relative "E:" plus backslashes, exactly the game's own pattern.
    return path_from_text("E:\\Users\\" + username + "\\AppData\\Local\\QUILLMERE");
}

#else

namespace {

struct passwd user_entry(std::vector<char>& buffer) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    int error = 0;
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

std::filesystem::path game_data_folder(const std::string& username) {
    std::filesystem::path prefix;
    if (const char* wine_prefix = std::getenv("WINEPREFIX"); wine_prefix != nullptr && *wine_prefix != '\0') {
        prefix = wine_prefix;
    } else {
        std::vector<char> buffer;
        prefix = std::filesystem::path(user_entry(buffer).pw_dir) / ".wine";
    }
    return prefix / "drive_c" / "users" / path_from_text(username) / "AppData" / "Local" / "QUILLMERE";
}

#endif
