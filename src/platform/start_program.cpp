#include "platform/start_program.h"

#include "platform/launcher_error.h"
#include "platform/log_file.h"
#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <system_error>
#include <thread>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#endif

namespace fs = std::filesystem;

namespace {

fs::path existing_program_file(const fs::path& program) {
    std::error_code error;
    const fs::path file = fs::absolute(program, error);
    if (error) throw LauncherError("start program", program, error);
    if (!fs::is_regular_file(file, error)) {
        throw LauncherError(FailureKind::no_such_entry, "start program", file, "no such file");
    }
    return file;
}

}  // namespace

RunningProgram start_program(const fs::path& program) { return start_program(plan_start(program)); }

#ifdef _WIN32

struct RunningProgram::State {
    fs::path program;
    HANDLE process = nullptr;

    State(fs::path file, HANDLE handle) : program(std::move(file)), process(handle) {}
    ~State() {
        if (process != nullptr) CloseHandle(process);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

bool RunningProgram::running() const {
    return state_ != nullptr && state_->process != nullptr && WaitForSingleObject(state_->process, 0) == WAIT_TIMEOUT;
}

unsigned long RunningProgram::process_id() const {
    return state_ != nullptr && state_->process != nullptr ? GetProcessId(state_->process) : 0;
}

StartPlan plan_start(const fs::path& program) { return {existing_program_file(program), {}}; }

namespace {

// Waits on a handle of its own for the process to end, and tells `ended`.
void watch_end(HANDLE process, ProgramEnded ended) {
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    try {
        std::thread([own, started, ended = std::move(ended)] {
            WaitForSingleObject(own, INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(own, &code);
            CloseHandle(own);
            ended({.exit_status = static_cast<int>(code),
                   .signal = 0,
                   .ran_for = std::chrono::steady_clock::now() - started});
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread to watch it the game runs all the same; only its end goes untold.
        CloseHandle(own);
    }
}

}  // namespace

RunningProgram start_program(const StartPlan& plan, ProgramEnded ended) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle tells later whether the game still runs. No dialogs of the shell's own:
    // a failure is reported like any other.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = plan.program.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        throw LauncherError("start program", plan.program,
                            "the desktop shell refused it: " + windows_reason(GetLastError()));
    }
    if (ended && info.hProcess != nullptr) watch_end(info.hProcess, std::move(ended));
    return RunningProgram(std::make_shared<const RunningProgram::State>(plan.program, info.hProcess));
}

#else

struct RunningProgram::State {
    fs::path program;
    pid_t process_id = 0;
    std::atomic<bool> ended{false};
};

bool RunningProgram::running() const { return state_ != nullptr && !state_->ended.load(); }

unsigned long RunningProgram::process_id() const {
    return state_ != nullptr ? static_cast<unsigned long>(state_->process_id) : 0;
}

namespace {

bool may_execute(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && access(file.c_str(), X_OK) == 0;
}

// A PE file, whatever its name and mode bits: the kernel cannot run it, wine can.
bool is_windows_program(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, sizeof magic) && magic[0] == 'M' && magic[1] == 'Z';
}

// Only absolute PATH entries count: an empty or relative one would find a "wine" planted in the
// launcher folder, which is the working directory.
fs::path find_on_path(const char* command) {
    const char* path = std::getenv("PATH");
    std::string_view entries = path != nullptr ? path : "";
    while (true) {
        const std::size_t colon = entries.find(':');
        const fs::path folder(std::string(entries.substr(0, colon)));
        if (folder.is_absolute() && may_execute(folder / command)) return folder / command;
        if (colon == std::string_view::npos) return {};
        entries.remove_prefix(colon + 1);
    }
}

int wait_for_end(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// How the game starts: in a session of its own, so that closing the launcher's terminal or a
// Ctrl+C there leaves it running; with no signal blocked and each at its default action, as a new
// program expects, whatever the launcher and its libraries set; and with none of the launcher's
// open files (a download in progress, sockets, the folder lock) past the standard three, even
// those without close-on-exec.
class SpawnSettings {
  public:
    SpawnSettings() {
        if ((error_ = posix_spawnattr_init(&attributes_)) != 0) return;
        attributes_made_ = true;
        if ((error_ = posix_spawn_file_actions_init(&actions_)) != 0) return;
        actions_made_ = true;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        error_ =
            posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &none);
        if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &all);
        // The player who started the launcher from a menu reads no terminal: what the game says
        // (wine's messages above all) goes where the launcher's own lines go.
        if (const int log = log_file_descriptor(); error_ == 0 && log >= 0) {
            error_ = posix_spawn_file_actions_adddup2(&actions_, log, STDOUT_FILENO);
            if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, log, STDERR_FILENO);
        }
        if (error_ == 0) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
    ~SpawnSettings() {
        if (actions_made_) posix_spawn_file_actions_destroy(&actions_);
        if (attributes_made_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // Starts `argv[0]` and returns 0, or the errno that stopped it: posix_spawn reports a failed
    // exec as well (and has reaped that child).
    int spawn(pid_t& child, char* const argv[]) const {
        if (error_ != 0) return error_;
        return posix_spawn(&child, argv[0], &actions_, &attributes_, argv, environ);
    }

  private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool attributes_made_ = false;
    bool actions_made_ = false;
    int error_ = 0;
};

// Hands the started child to its reaper thread when it goes out of scope: the child's id once it
// runs, -1 when it never started (or was reaped already), so the thread never waits for ever.
class ReaperHandOver {
  public:
    explicit ReaperHandOver(std::promise<pid_t>& promise) : promise_(promise) {}
    ~ReaperHandOver() { promise_.set_value(child_); }
    ReaperHandOver(const ReaperHandOver&) = delete;
    ReaperHandOver& operator=(const ReaperHandOver&) = delete;
    void hand_over(pid_t child) { child_ = child; }

  private:
    std::promise<pid_t>& promise_;
    pid_t child_ = -1;
};

[[noreturn]] void fail_start(const StartPlan& plan, int error) {
    throw LauncherError(FailureKind::cannot_run, "start program", plan.program,
                        "could not run \"" + plan.command.front() + "\": " + system_reason(error));
}

}  // namespace

StartPlan plan_start(const fs::path& program) {
    const fs::path file = existing_program_file(program);
    if (is_windows_program(file)) {
        const fs::path wine = find_on_path("wine");
        if (wine.empty()) {
            throw LauncherError(FailureKind::wine_missing, "start program", file,
                                "a Windows program (it starts with \"MZ\"), and no \"wine\" on PATH to run it");
        }
        return {file, {wine.string(), file.string()}};
    }
    if (!may_execute(file)) {
        throw LauncherError(FailureKind::cannot_run, "start program", file,
                            "the file may not be executed and is no Windows program (it does not start with \"MZ\")");
    }
    return {file, {file.string()}};
}

// The program is this process's child, so its id stays valid for as long as it is not reaped,
// and a thread of its own reaps it the moment it ends.
RunningProgram start_program(const StartPlan& plan, ProgramEnded ended) {
    std::vector<char*> argv;
    for (const std::string& argument : plan.command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    auto state = std::make_shared<RunningProgram::State>();
    state->program = plan.program;
    const SpawnSettings settings;
    std::promise<pid_t> child_promise;
    try {
        // Made before the program starts, so that a program that started always has its reaper.
        std::thread([state, child = child_promise.get_future(), ended = std::move(ended)]() mutable {
            const pid_t pid = child.get();
            if (pid <= 0) {
                state->ended = true;
                return;
            }
            const auto started = std::chrono::steady_clock::now();
            const int status = wait_for_end(pid);
            state->ended = true;
            if (ended) {
                ended({.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                       .signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                       .ran_for = std::chrono::steady_clock::now() - started});
            }
        }).detach();
    } catch (const std::system_error& failure) {
        throw LauncherError("start program", plan.program,
                            std::string("no thread to watch it could be made: ") + failure.what());
    }
    ReaperHandOver reaper(child_promise);
    pid_t child = -1;
    if (const int error = settings.spawn(child, argv.data()); error != 0) fail_start(plan, error);
    state->process_id = child;
    reaper.hand_over(child);
    return RunningProgram(state);
}

#endif

fs::path RunningProgram::program() const { return state_ != nullptr ? state_->program : fs::path(); }
