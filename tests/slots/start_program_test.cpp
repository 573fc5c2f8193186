#include "platform/start_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/launcher_error.h"
#include "slot_fixture.h"
#include "support/launcher_error_text.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs each test in a launcher folder of its own as the working directory, with PATH set by the
// test, and puts both back afterwards.
class StartProgramTest : public ::testing::Test {
  protected:
    StartProgramTest() : old_directory_(fs::current_path()), old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        fs::create_directories(launcher_);
        fs::current_path(launcher_);
    }
    ~StartProgramTest() override {
        fs::current_path(old_directory_);
        setenv("PATH", old_path_.c_str(), 1);
    }

    // A script that records its working directory and arguments into `record_` when run.
    fs::path write_program(const fs::path& file, bool executable, const std::string& what = "program") {
        write_file(file, "#!/bin/sh\n{ echo '" + what + "'; pwd; echo \"$#\"; for a; do echo \"$a\"; done; } > '" +
                             record_.string() + ".part' && /bin/mv '" + record_.string() + ".part' '" +
                             record_.string() + "'\n");
        fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }

    // A Windows program for the kernel: a PE file starts with "MZ", whatever its name.
    static fs::path write_windows_program(const fs::path& file, bool executable) {
        write_file(file, std::string("MZ\x90\0\x03\0\0\0", 8));
        fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }

    std::vector<std::string> wait_for_record() {
        const testing::AssertionResult ran = wait_until([&] { return fs::exists(record_); }, 60s, "the program to run");
        if (!ran) return {ran.message()};
        return split_lines(read_file(record_));
    }

    static testing::AssertionResult wait_for_end(const RunningProgram& game) {
        return wait_until([&] { return !game.running(); }, 60s, "the program to end");
    }

    // A script that says it started (the file `started_`), then waits (two minutes at most) for
    // the file `release_` before it records, so the test decides when it ends.
    fs::path write_waiting_program(const fs::path& file) {
        write_file(file, "#!/bin/sh\n: > '" + started_.string() + "'\nfor i in $(seq 6000); do [ -e '" +
                             release_.string() + "' ] && break; sleep 0.02; done\necho ended > '" + record_.string() +
                             ".part' && /bin/mv '" + record_.string() + ".part' '" + record_.string() + "'\n");
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    static void expect_no_child_left() {
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child process is left to reap";
        EXPECT_EQ(errno, ECHILD);
    }

    TempFolder temp_;
    fs::path launcher_ = temp_ / "launcher";
    fs::path record_ = temp_ / "record";
    fs::path release_ = temp_ / "release";
    fs::path started_ = temp_ / "started";
    fs::path old_directory_;
    std::string old_path_;
};

TEST_F(StartProgramTest, AnExecutableRunsItselfWithoutArgumentsInTheLaunchersFolder) {
    // Blanks, quotes and shell syntax in the path: no shell ever reads it.
    for (const char* name : {"QUILLMERE.exe", "it's a $(touch pwned); game"}) {
        SCOPED_TRACE(name);
        fs::remove(record_);
        setenv("PATH", "/nonexistent", 1);
        const fs::path program = write_program(temp_ / "version" / name, true);
        const RunningProgram game = start_program(program);
        EXPECT_EQ(wait_for_record(), (std::vector<std::string>{"program", launcher_.string(), "0"}));
        EXPECT_FALSE(fs::exists(launcher_ / "pwned"));
        EXPECT_TRUE(wait_for_end(game)) << "after its script ended";
        expect_no_child_left();
    }
}

// Whatever its mode bits: with the execute bit the kernel would refuse it ("Exec format error").
TEST_F(StartProgramTest, AWindowsProgramRunsThroughWine) {
    const fs::path bin = temp_ / "bin";
    write_program(bin / "wine", true, "wine");
    write_file(temp_ / "other" / "wine", "not executable");
    setenv("PATH", ("relative:" + (temp_ / "other").string() + "::" + bin.string()).c_str(), 1);
    write_program(launcher_ / "relative" / "wine", true, "wine from the working directory");

    for (const bool executable : {false, true}) {
        SCOPED_TRACE(executable ? "executable" : "not executable");
        fs::remove(record_);
        const fs::path program = write_windows_program(temp_ / "version" / "QUILLMERE.exe", executable);
        const RunningProgram game = start_program(program);
        EXPECT_EQ(wait_for_record(), (std::vector<std::string>{"wine", launcher_.string(), "1", program.string()}));
        EXPECT_TRUE(wait_for_end(game));
        expect_no_child_left();
    }
}

TEST_F(StartProgramTest, RunningUntilTheProgramEndsThenReapedWithoutAZombie) {
    const RunningProgram game = start_program(write_waiting_program(temp_ / "version" / "QUILLMERE.exe"));
    EXPECT_EQ(game.program(), temp_ / "version" / "QUILLMERE.exe");
    // Running once it has said so, and until it is released: the state is the test's, not the clock's.
    ASSERT_TRUE(wait_until([&] { return fs::exists(started_); }, 60s, "the program to start"));
    EXPECT_TRUE(game.running());
    const RunningProgram copy = game;
    write_file(release_, "");
    EXPECT_TRUE(wait_for_end(game)) << "after it was released";
    EXPECT_FALSE(copy.running());
    expect_no_child_left();
    EXPECT_FALSE(RunningProgram().running());
}

// The launcher may be closed while the game is played: the game must not go with it, and must not
// keep the launcher folder locked once the launcher is gone.
TEST_F(StartProgramTest, TheProgramOutlivesTheLauncherAndDoesNotHoldItsFolderLock) {
    const fs::path program = write_waiting_program(temp_ / "version" / "QUILLMERE.exe");
    const pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        int status = 0;
        try {
            const FolderLock lock(launcher_);
            start_program(program);
        } catch (...) {
            status = 1;
        }
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stand-in launcher failed to start it";

    EXPECT_FALSE(fs::exists(record_)) << "the program ended with the launcher";
    EXPECT_NO_THROW(FolderLock{launcher_}) << "the running game holds the folder lock";
    write_file(release_, "");
    EXPECT_EQ(wait_for_record(), std::vector<std::string>{"ended"});
}

// Settings of the launcher process that a started program could inherit, changed for one test:
// a file open without close-on-exec, SIGUSR1 ignored and SIGUSR2 blocked.
class InheritableSettings {
  public:
    explicit InheritableSettings(const fs::path& file) : descriptor_(::open(file.c_str(), O_RDONLY | O_CREAT, 0600)) {
        std::signal(SIGUSR1, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask_);
    }
    ~InheritableSettings() {
        pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        std::signal(SIGUSR1, SIG_DFL);
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    InheritableSettings(const InheritableSettings&) = delete;
    InheritableSettings& operator=(const InheritableSettings&) = delete;

    int descriptor() const { return descriptor_; }

  private:
    int descriptor_;
    sigset_t saved_mask_{};
};

// The line of /proc/<pid>/status that starts with `field`, its value only.
std::string status_field(pid_t pid, const std::string& field) {
    for (const std::string& line : split_lines(read_file("/proc/" + std::to_string(pid) + "/status"))) {
        if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    }
    return "(no " + field + ")";
}

// The game is a program of its own: it leads a session of its own, holds none of the launcher's
// files, blocks no signal and ignores none the launcher ignored.
TEST_F(StartProgramTest, TheProgramStartsInItsOwnSessionWithoutTheLaunchersFilesOrSignalSettings) {
    const fs::path pid_file = temp_ / "pid";
    // The script's own files and signal handling end at exec: what is seen is what it was given.
    write_file(temp_ / "version" / "QUILLMERE.exe", "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                                        ".part' && /bin/mv '" + pid_file.string() + ".part' '" +
                                                        pid_file.string() + "'\nexec /bin/sleep 120\n");
    fs::permissions(temp_ / "version" / "QUILLMERE.exe", fs::perms::owner_all);
    RunningProgram game;
    {
        const InheritableSettings settings(temp_ / "held open");
        ASSERT_GE(settings.descriptor(), 3);
        game = start_program(temp_ / "version" / "QUILLMERE.exe");
    }
    ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }, 60s, "the program to start"));
    const pid_t pid = std::stoi(read_file(pid_file));
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    ASSERT_TRUE(wait_until([&] { return read_file(comm) == "sleep\n"; }, 60s, "the script to become sleep"));

    // The program's own start may open files of its own for a moment (its locale, say): what must
    // not be there is the one the launcher held open.
    struct stat held {};
    ASSERT_EQ(::stat((temp_ / "held open").c_str(), &held), 0);
    std::vector<std::string> inherited;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        struct stat open_file {};
        if (::stat(entry.path().c_str(), &open_file) == 0 && open_file.st_dev == held.st_dev &&
            open_file.st_ino == held.st_ino) {
            inherited.push_back(entry.path().filename().string());
        }
    }
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // Past the command's closing parenthesis: state, parent, process group, session.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, pid) << "not the leader of a session of its own";
    EXPECT_EQ(inherited, std::vector<std::string>{}) << "descriptors of the file the launcher held open";
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    const unsigned long ignored = std::stoul(status_field(pid, "SigIgn"), nullptr, 16);
    EXPECT_EQ(ignored & (1ul << (SIGUSR1 - 1)), 0u) << "SIGUSR1 is still ignored";

    ::kill(pid, SIGKILL);
    EXPECT_TRUE(wait_for_end(game));
    expect_no_child_left();
}

// All but the last are known from the plan, before a launch touches anything.
TEST_F(StartProgramTest, WhatCannotBeStartedFailsSayingWhy) {
    struct Case {
        const char* what;
        std::string file_name;
        std::string content;  // empty: no file
        bool executable;
        bool known_from_the_plan;
        std::string reason;
    };
    write_program(temp_ / "bin" / "wine", true, "wine");
    const std::string garbage = "\x7fgarbage";
    const std::string windows_program("MZ\x90\0", 4);
    const Case cases[] = {
        {"missing", "QUILLMERE.exe", "", false, true, "no such file"},
        {"not executable, no Windows program", "QUILLMERE.exe", garbage, false, true, "no Windows program"},
        {"Windows program, no wine", "QUILLMERE.exe", windows_program, false, true, "no \"wine\" on PATH"},
        {"executable of no known format", "garbage.exe", garbage, true, false, "Exec format error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("PATH", (temp_ / "none").c_str(), 1);
        const fs::path program = temp_ / c.what / c.file_name;
        if (!c.content.empty()) write_file(program, c.content);
        if (c.executable) fs::permissions(program, fs::perms::owner_all);
        const std::string plan_failure = launcher_error_of([&] { plan_start(program); });
        EXPECT_EQ(!plan_failure.empty(), c.known_from_the_plan) << plan_failure;
        const std::string failure = launcher_error_of([&] { start_program(program); });
        EXPECT_NE(failure.find(c.reason), std::string::npos) << (failure.empty() ? "started" : failure);
        expect_no_child_left();
    }
    EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
