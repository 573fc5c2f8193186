#include "platform/start_program.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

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

    std::vector<std::string> wait_for_record() {
        for (int wait = 0; wait < 500 && !fs::exists(record_); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(record_)) return {"(the program did not run within 5 s)"};
        return split_lines(read_file(record_));
    }

    static void expect_no_child_left() {
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child process is left to reap";
        EXPECT_EQ(errno, ECHILD);
    }

    TempFolder temp_;
    fs::path launcher_ = temp_ / "launcher";
    fs::path record_ = temp_ / "record";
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
        start_program(program);
        expect_no_child_left();
        EXPECT_EQ(wait_for_record(), (std::vector<std::string>{"program", launcher_.string(), "0"}));
        EXPECT_FALSE(fs::exists(launcher_ / "pwned"));
    }
}

TEST_F(StartProgramTest, AWindowsProgramThatMayNotBeExecutedRunsThroughWine) {
    const fs::path bin = temp_ / "bin";
    write_program(bin / "wine", true, "wine");
    write_file(temp_ / "other" / "wine", "not executable");
    setenv("PATH", ("relative:" + (temp_ / "other").string() + "::" + bin.string()).c_str(), 1);
    write_program(launcher_ / "relative" / "wine", true, "wine from the working directory");

    const fs::path program = write_program(temp_ / "version" / "QUILLMERE.exe", false);
    start_program(program);
    expect_no_child_left();
    EXPECT_EQ(wait_for_record(), (std::vector<std::string>{"wine", launcher_.string(), "1", program.string()}));
}

TEST_F(StartProgramTest, WhatCannotBeStartedFailsSayingWhy) {
    struct Case {
        const char* what;
        std::string file_name;
        bool exists;
        bool executable;
        std::string reason;
    };
    write_program(temp_ / "bin" / "wine", true, "wine");
    const Case cases[] = {
        {"missing", "QUILLMERE.exe", false, false, "no such file"},
        {"not executable, not .exe", "QUILLMERE", true, false, "no Windows program"},
        {"not executable, no wine", "QUILLMERE.exe", true, false, "no \"wine\" on PATH"},
        {"executable of no known format", "garbage.exe", true, true, "Exec format error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("PATH", (temp_ / "none").c_str(), 1);
        const fs::path program = temp_ / c.what / c.file_name;
        if (c.exists)
            write_file(program,
                       "\x7f"
                       "garbage");
        if (c.executable) fs::permissions(program, fs::perms::owner_all);
        const std::string failure = launcher_error_of([&] { start_program(program); });
        EXPECT_NE(failure.find(c.reason), std::string::npos) << (failure.empty() ? "started" : failure);
        expect_no_child_left();
    }
    EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
