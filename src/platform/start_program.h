#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Starting the game: on its own, without arguments, in the launcher's working directory, never
// through a shell, and without waiting for it. The launcher keeps only a way to tell whether the
// game it started still runs.

// How a program file will be started, decided before anything is done for it: a launch plans
// first, so a game that could not start is refused while nothing is touched yet.
struct StartPlan {
    std::filesystem::path program;  // absolute
    // What is executed, elsewhere than on Windows: the program itself, or wine and the program.
    std::vector<std::string> command;
};

// Windows opens the program through the desktop shell ("open"), so it needs only an existing
// file. Elsewhere a Windows program (a PE file: it starts with "MZ") runs through the first
// `wine` of an absolute PATH entry, whatever its mode bits; any other file runs itself when the
// user may execute it. Throws LauncherError saying why when the program cannot be started.
StartPlan plan_start(const std::filesystem::path& program);

// How a started program ended: its exit status (or the signal that ended it) and how long it ran.
struct ProgramEnd {
    int exit_status = 0;
    int signal = 0;  // 0 when it exited; never set on Windows
    std::chrono::steady_clock::duration ran_for{};

    bool failed() const { return exit_status != 0 || signal != 0; }
};

// Told on a thread of its own once the program ended (never when it could not be started).
using ProgramEnded = std::function<void(const ProgramEnd&)>;

// A program that start_program started. It runs on its own: this only tells whether it still
// does. Copies tell about the same program. On Linux the process is this one's child in a session
// of its own, reaped by a thread of its own as soon as it ends, so no zombie is left; when the
// launcher ends first, the program goes on. Under wine "the program" is the wine process. On
// Windows it is the process the shell reports; a shell that started none (the file opened in a
// program already running) leaves nothing to watch, and running() is false.
class RunningProgram {
  public:
    RunningProgram() = default;  // nothing started
    bool running() const;
    // The program file it was started from; empty when nothing was started.
    std::filesystem::path program() const;
    // The id of its process (under wine the wine process); 0 when there is none to watch.
    unsigned long process_id() const;

    struct State;

  private:
    explicit RunningProgram(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    friend RunningProgram start_program(const StartPlan& plan, ProgramEnded ended);

    std::shared_ptr<const State> state_;
};

// Starts the program as planned and returns at once; `ended`, when given, is told how it ended.
// Elsewhere than on Windows, while the launcher keeps a log file (log_file.h), the program's
// standard output and error go into it, for a player who reads no terminal to find what it said
// (wine's messages among them). Throws LauncherError saying why when it could not be started.
RunningProgram start_program(const StartPlan& plan, ProgramEnded ended = {});

// plan_start, then start_program.
RunningProgram start_program(const std::filesystem::path& program);
