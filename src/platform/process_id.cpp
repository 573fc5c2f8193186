#include "platform/process_id.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#endif

#ifdef _WIN32

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool process_is_running(unsigned long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

std::optional<std::uint64_t> process_start_time(unsigned long id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    // An exit code could be anything, STILL_ACTIVE included: only the wait tells that it ended.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                         GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    if (!running) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

#else

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

bool process_is_running(unsigned long id) {
    const auto pid = static_cast<pid_t>(id);
    if (pid <= 0 || static_cast<unsigned long>(pid) != id) return false;
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// Field 22 of /proc/<id>/stat. The second field, the command name in parentheses, may hold
// blanks and parentheses itself: the fields after it are counted from its last ")".
std::optional<std::uint64_t> process_start_time(unsigned long id) {
    std::ifstream in("/proc/" + std::to_string(id) + "/stat");
    std::ostringstream content;
    if (!(content << in.rdbuf())) return std::nullopt;
    const std::string stat = content.str();
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    fields >> state;
    // A zombie has ended; "X" is one being reaped.
    if (state.empty() || state == "Z" || state == "X") return std::nullopt;
    std::string field;
    int number = 3;
    while (number < 22 && fields >> field) ++number;
    if (number != 22) return std::nullopt;
    std::uint64_t start = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return start;
}

#endif
