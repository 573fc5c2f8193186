// The game is started through the shell's open action: a stand-in game proves that it ran,
// without arguments, in the launcher's working directory, that the launcher did not wait, and
// that the launcher can tell while it still runs.
#include <windows.h>

#include <gtest/gtest.h>
#include <string>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/start_program.h"
#include "store/layout.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

fs::path beside_this_test(const wchar_t* file_name) {
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer).parent_path() / file_name;
}

// The game inherits the launcher's working directory, so the test works from the launcher folder.
class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path previous_;
};

bool wait_for(const fs::path& file) {
    for (int wait = 0; wait < 2400 && !fs::exists(file); ++wait) Sleep(50);
    return fs::exists(file);
}

}  // namespace

TEST(WindowsStartProgram, OpensTheGameThroughTheShellWithoutWaitingAndTellsWhileItRuns) {
    TempFolder launcher;
    make_launcher_folder(launcher.path());
    // A non-ASCII folder name: the program path must reach the shell as wide text.
    const fs::path game = StoreLayout{launcher.path()}.version("Zo\xC3\xA9 1") / game_executable_name;
    fs::create_directories(game.parent_path());
    fs::copy_file(beside_this_test(L"quillmere_fake_game.exe"), game);
    InFolder inside(launcher.path());

    const RunningProgram running_game = start_program(game);
    EXPECT_EQ(running_game.program(), game);
    // The stand-in game waits for "go", so a waiting launcher would show, and so would a lost handle.
    EXPECT_TRUE(running_game.running());
    write_file(launcher / "go", "");

    ASSERT_TRUE(wait_for(launcher / "game-ran.txt")) << "the game did not start within two minutes";
    for (int wait = 0; wait < 2400 && running_game.running(); ++wait) Sleep(50);
    EXPECT_FALSE(running_game.running()) << "still running two minutes after it wrote its proof";
    const std::string proof = read_file(launcher / "game-ran.txt");
    EXPECT_NE(proof.find("arguments: 0\n"), std::string::npos) << proof;
    EXPECT_NE(proof.find("released: yes\n"), std::string::npos) << proof;
    const std::size_t folder_at = proof.find("folder: ");
    ASSERT_NE(folder_at, std::string::npos) << proof;
    const std::string folder = proof.substr(folder_at + 8, proof.find('\n', folder_at) - folder_at - 8);
    EXPECT_TRUE(fs::equivalent(path_from_text(folder), launcher.path())) << folder;
}

TEST(WindowsStartProgram, FailsForAMissingProgramBeforeStartingAnything) {
    TempFolder launcher;
    make_launcher_folder(launcher.path());
    const fs::path missing = StoreLayout{launcher.path()}.version("none") / game_executable_name;
    EXPECT_THROW(plan_start(missing), LauncherError);
    EXPECT_THROW(start_program(missing), LauncherError);
    EXPECT_FALSE(RunningProgram().running());
}
