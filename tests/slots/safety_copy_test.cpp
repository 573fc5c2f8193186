#include "slots/safety_copy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "slot_fixture.h"
#include "store/marker.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

class SafetyCopyTest : public ::testing::Test, public SlotFixture {
  protected:
    SafetyCopyTest() {
        fill(game_data, {{"file0", "unsaved play"}, {"d/x", "x"}, {marker_file_name, marker_text("B")}});
    }

    const std::vector<fs::path> files{"file0", "d/x"};
    const std::chrono::system_clock::time_point when = std::chrono::system_clock::now();
};

TEST_F(SafetyCopyTest, CopiesOfOneSecondAndSlotAreNumbered) {
    std::vector<std::string> names;
    for (int copy = 0; copy < 3; ++copy) {
        const SafetyCopy kept = make_safety_copy(store, game_data, files, when);
        EXPECT_EQ(folder_files(kept.folder), (Files{{"file0", "unsaved play"}, {"d/x", "x"}}));
        names.push_back(path_text(kept.folder.filename()));
    }
    EXPECT_EQ(names[1], names[0] + " (2)");
    EXPECT_EQ(names[2], names[0] + " (3)");
}

TEST_F(SafetyCopyTest, NoFilesWritesNothing) {
    EXPECT_TRUE(make_safety_copy(store, game_data, {}, when).folder.empty());
    EXPECT_FALSE(fs::exists(store.backups()));
}

// A launch that failed before it replaced a file leaves the copy sharing that file with the game
// data folder; once detached, the game writing into it in place changes only its own.
TEST_F(SafetyCopyTest, DetachedFilesNoLongerFollowTheGameDataFolder) {
    const SafetyCopy kept = make_safety_copy(store, game_data, files, when);
    ASSERT_EQ(kept.linked.size(), 2u) << "the temp folder allows no links here";
    detach_safety_copy(kept, game_data);
    for (const fs::path& file : files) {
        EXPECT_FALSE(fs::equivalent(kept.folder / file, game_data / file)) << file;
        EXPECT_EQ(fs::last_write_time(kept.folder / file), fs::last_write_time(game_data / file)) << file;
        std::ofstream(game_data / file, std::ios::binary | std::ios::trunc) << "played on";
    }
    EXPECT_EQ(folder_files(kept.folder), (Files{{"file0", "unsaved play"}, {"d/x", "x"}}));
}

TEST_F(SafetyCopyTest, TheCopyJustMadeIsNeverPruned) {
    // A clock set back makes the newest copy sort first.
    const SafetyCopy kept = make_safety_copy(store, game_data, files, std::chrono::system_clock::time_point{});
    for (int minute = 10; minute < 13; ++minute) {
        fs::create_directories(store.backups() / ("2030-01-01 00-" + std::to_string(minute) + "-00 B"));
    }
    prune_safety_copies(store, kept.folder, 2);
    EXPECT_TRUE(fs::exists(kept.folder));
    EXPECT_FALSE(fs::exists(store.backups() / "2030-01-01 00-10-00 B"));
    EXPECT_TRUE(fs::exists(store.backups() / "2030-01-01 00-11-00 B"));
    EXPECT_TRUE(fs::exists(store.backups() / "2030-01-01 00-12-00 B"));
}

}  // namespace
