#include "platform/start_program.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/folder_lock.h"
#include "platform/launcher_error.h"
#include "slot_fixture.h"
#include "support/launcher_error_text.h"

namespace fs = std::filesystem;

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
        for (int wait = 0; wait < 500 && !fs::exists(record_); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(record_)) return {"(the program did not run within 5 s)"};
        return split_lines(read_file(record_));
    }

    // Waits (at most 5 s) for `game` to end; true when it did.
    static bool wait_for_end(const RunningProgram& game) {
        for (int wait = 0; wait < 500 && game.running(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !game.running();
    }

    // A script that waits (at most 10 s) for the file `release_` before it records, so the test
    // decides when it ends.
    fs::path write_waiting_program(const fs::path& file) {
        write_file(file, "#!/bin/sh\nfor i in $(seq 500); do [ -e '" + release_.string() +
                             "' ] && break; sleep 0.02; done\necho ended > '" + record_.string() +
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
        EXPECT_TRUE(wait_for_end(game)) << "still running after its script ended";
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(game.running());
    const RunningProgram copy = game;
    write_file(release_, "");
    EXPECT_TRUE(wait_for_end(game)) << "still running 5 s after it was released";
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
