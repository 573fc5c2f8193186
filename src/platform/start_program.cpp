#include "platform/start_program.h"

#include "platform/ascii_text.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#endif

#ifdef _WIN32

namespace {

std::string shell_reason(INT_PTR code) {
    switch (code) {
        case 0:
        case SE_ERR_OOM:
            return "out of memory";
        case ERROR_FILE_NOT_FOUND:
            return "no such file";
        case ERROR_PATH_NOT_FOUND:
            return "no such folder";
        case ERROR_BAD_FORMAT:
            return "not a valid program";
        case SE_ERR_ACCESSDENIED:
            return "access denied";
        case SE_ERR_NOASSOC:
            return "no program is associated with this file";
        case SE_ERR_SHARE:
            return "the file is in use";
        default:
            return "the desktop shell refused it";
    }
}

}  // namespace

void start_program(const std::filesystem::path& program) {
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        throw LauncherError("start program", program,
                            shell_reason(result) + " (ShellExecuteW returned " + std::to_string(result) + ")");
    }
}

#else

namespace {

bool may_execute(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && access(file.c_str(), X_OK) == 0;
}

bool is_windows_program(const std::filesystem::path& file) {
    return lower_ascii(path_text(file.extension())) == ".exe";
}

// Only absolute PATH entries count: an empty or relative one would find a "wine" planted in the
// launcher folder, which is the working directory.
std::filesystem::path find_on_path(const char* command) {
    const char* path = std::getenv("PATH");
    std::string_view entries = path != nullptr ? path : "";
    while (true) {
        const std::size_t colon = entries.find(':');
        const std::filesystem::path folder(std::string(entries.substr(0, colon)));
        if (folder.is_absolute() && may_execute(folder / command)) return folder / command;
        if (colon == std::string_view::npos) return {};
        entries.remove_prefix(colon + 1);
    }
}

// After fork only async-signal-safe calls: the launcher has other threads.
[[noreturn]] void report_and_exit(int report_fd, int error) {
    [[maybe_unused]] ssize_t ignored = write(report_fd, &error, sizeof error);
    _exit(127);
}

[[noreturn]] void become_program(int report_fd, const char* file, char* const argv[]) {
    // Its own session: closing the launcher's terminal or a Ctrl+C there leaves the game running.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // The launcher's open files (a download in progress, sockets) are none of the game's business.
#ifdef SYS_close_range
    syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
    execv(file, argv);
    report_and_exit(report_fd, errno);
}

// Runs argv[0] detached: an intermediate child starts it and exits at once, so the program is
// adopted by init and no zombie is left behind. Returns 0, or the errno that stopped the start.
int spawn_detached(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t intermediate = fork();
    if (intermediate < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (intermediate == 0) {
        close(report[0]);
        const pid_t program = fork();
        if (program < 0) report_and_exit(report[1], errno);
        if (program == 0) become_program(report[1], argv[0], argv.data());
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    // The write end closes at exec (close-on-exec) or at exit: end of file means it started.
    int error = 0;
    std::size_t received = 0;
    while (received < sizeof error) {
        const ssize_t count = read(report[0], reinterpret_cast<char*>(&error) + received, sizeof error - received);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        received += static_cast<std::size_t>(count);
    }
    close(report[0]);
    return received == sizeof error ? error : 0;
}

}  // namespace

void start_program(const std::filesystem::path& program) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(program, error);
    if (error) throw LauncherError("start program", program, error.message());
    if (!std::filesystem::is_regular_file(file, error)) throw LauncherError("start program", file, "no such file");

    std::vector<std::string> arguments;
    if (may_execute(file)) {
        arguments = {file.string()};
    } else if (!is_windows_program(file)) {
        throw LauncherError("start program", file, "the file may not be executed and is no Windows program (.exe)");
    } else if (const std::filesystem::path wine = find_on_path("wine"); !wine.empty()) {
        arguments = {wine.string(), file.string()};
    } else {
        throw LauncherError("start program", file,
                            "the file may not be executed, and no \"wine\" on PATH to run this Windows program");
    }
    if (const int start_error = spawn_detached(arguments); start_error != 0) {
        throw LauncherError("start program", file,
                            "could not run \"" + arguments.front() + "\": " + system_reason(start_error));
    }
}

#endif
