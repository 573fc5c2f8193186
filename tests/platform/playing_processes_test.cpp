#include "platform/playing_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// A shell script run as a process of its own with `wine_prefix` as its WINEPREFIX; it writes
// `ready` once it has done what it is there to do, then waits, itself (its command line naming the
// script: the last command is no child, so the shell does not become it) and its one child,
// until their process group is killed.
class Child {
  public:
    Child(const fs::path& program, const std::string& body, const fs::path& wine_prefix, const fs::path& ready) {
        std::ofstream(program) << "#!/bin/sh\n" << body << "\n: > '" << ready.string() << "'\nsleep 600\nexit 0\n";
        fs::permissions(program, fs::perms::owner_all);
        const std::string prefix = "WINEPREFIX=" + wine_prefix.string();
        id_ = fork();
        if (id_ == 0) {
            setpgid(0, 0);
            char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
            char* const environment[] = {const_cast<char*>(prefix.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                                         nullptr};
            execve(program.c_str(), arguments, environment);
            _exit(127);
        }
        ready_ = wait_until([&] { return fs::exists(ready); }, std::chrono::seconds(30), "the child to be ready");
    }
    ~Child() {
        kill(-id_, SIGKILL);
        waitpid(id_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    unsigned long id() const { return static_cast<unsigned long>(id_); }
    bool ready() const { return static_cast<bool>(ready_); }

  private:
    pid_t id_ = -1;
    ::testing::AssertionResult ready_ = ::testing::AssertionFailure();
};

class PlayingProcessesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(game_data);
        fs::create_directories(version);
        std::ofstream(game_data / "file0") << "play";
    }

    TempFolder temp;
    fs::path prefix = temp / "wine";
    fs::path game_data = prefix / "drive_c" / "users" / "player" / "AppData" / "Local" / "QUILLMERE";
    fs::path version = temp / "launcher" / "versions" / "V";
};

// Which processes play on the game data folder, and which use the version folder.
TEST_F(PlayingProcessesTest, FindsTheGameByItsProgramOrItsOpenFiles) {
    struct Case {
        const char* label;
        fs::path program;
        std::string body;
        fs::path wine_prefix;
        bool plays;
        bool uses_version;
    };
    const Case cases[] = {
        {"the game of this prefix, between writes", version / "QUILLMERE.exe", "", prefix, true, true},
        {"the game in capitals of another case", version / "quillmere.EXE", "", prefix, true, true},
        {"the game of another wine prefix", version / "QUILLMERE.exe", "", temp / "other wine", false, true},
        {"another program holding file0 open", temp / "save editor", "exec 3< '" + (game_data / "file0").string() + "'",
         temp / "other wine", true, false},
        {"another program holding a file of the version open", temp / "viewer",
         "exec 3< '" + (version / "data.bin").string() + "'", temp / "other wine", false, true},
        {"another program, nothing open", temp / "unrelated", "", prefix, false, false},
    };
    std::ofstream(version / "data.bin") << "data";
    EXPECT_FALSE(process_playing_on(game_data, "QUILLMERE.exe").has_value()) << "before any child";
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Child child(c.program, c.body, c.wine_prefix, temp / ("ready " + std::to_string(++number)));
        ASSERT_TRUE(child.ready());
        const std::optional<UsingProcess> playing = process_playing_on(game_data, "QUILLMERE.exe");
        EXPECT_EQ(playing.has_value(), c.plays) << (playing ? playing->evidence : "");
        // A file held open is held by the script's child too; a program is the script's alone.
        if (playing && c.body.empty()) {
            EXPECT_EQ(playing->process_id, child.id());
        }
        const std::optional<UsingProcess> using_version = process_using_folder(version);
        EXPECT_EQ(using_version.has_value(), c.uses_version) << (using_version ? using_version->evidence : "");
        fs::remove(c.program);
    }
}

TEST_F(PlayingProcessesTest, ThisProcessItselfIsNoGame) {
    std::ifstream held(game_data / "file0");
    ASSERT_TRUE(held.is_open());
    EXPECT_FALSE(process_playing_on(game_data, "QUILLMERE.exe").has_value());
}

}  // namespace
