#include "slots/safety_copy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/launcher_error.h"
#include "platform/link_count.h"
#include "platform/path_text.h"
#include "slot_fixture.h"
#include "store/marker.h"
#include "store/partial_copy.h"
#include "support/captured_output.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

class SafetyCopyTest : public ::testing::Test, public SlotFixture {
  protected:
    SafetyCopyTest() {
        fill(game_data, {{"file0", "unsaved play"}, {"d/x", "x"}, {marker_file_name, marker_text("B")}});
    }

    SafetyCopy make(BackupKind kind = BackupKind::run) {
        return make_safety_copy(store, game_data, files, "B", kind, when);
    }

    fs::path finish(const SafetyCopy& copy) {
        const CapturedOutput log(1);
        return finish_safety_copy(store, copy);
    }

    // What a launch does to a file it replaces: a new file in its place.
    void replace(const fs::path& file, const std::string& bytes) {
        write_file(file.string() + ".new", bytes);
        fs::rename(file.string() + ".new", file);
    }

    const std::vector<fs::path> files{"file0", "d/x"};
    const std::chrono::system_clock::time_point when = std::chrono::system_clock::now();
};

TEST_F(SafetyCopyTest, ACopyIsNamedOnlyOnceFinishedAndKeepsWhatWasReplaced) {
    const SafetyCopy kept = make();
    ASSERT_EQ(kept.linked.size(), 2u) << "the temp folder allows no links here";
    EXPECT_EQ(kept.unfinished, unfinished_path(kept.folder, UnfinishedWork::keeping));
    EXPECT_FALSE(fs::exists(kept.folder));
    EXPECT_EQ(folder_files(kept.unfinished), (Files{{"file0", "unsaved play"}, {"d/x", "x"}}));

    // The launch replaced file0 and failed before d/x.
    replace(game_data / "file0", "A play");
    EXPECT_EQ(finish(kept), kept.folder);
    EXPECT_FALSE(fs::exists(kept.unfinished));
    EXPECT_EQ(folder_files(kept.folder), (Files{{"file0", "unsaved play"}, {"d/x", "x"}}));
    std::error_code error;
    EXPECT_EQ(link_count(kept.folder / "d/x", error), 1u);
    EXPECT_EQ(fs::last_write_time(kept.folder / "d/x"), fs::last_write_time(game_data / "d/x"));
    // The game writing into its files in place reaches its own only.
    std::ofstream(game_data / "d/x", std::ios::binary | std::ios::trunc) << "played on";
    EXPECT_EQ(read_file(kept.folder / "d/x"), "x");
}

// A launch that failed before it changed anything: every kept file is still the game data
// folder's, which the copy would only repeat.
TEST_F(SafetyCopyTest, ACopyOfFilesNoneOfWhichChangedIsRemoved) {
    const SafetyCopy kept = make();
    ASSERT_EQ(kept.linked.size(), 2u) << "the temp folder allows no links here";
    EXPECT_EQ(finish(kept), fs::path());
    EXPECT_FALSE(fs::exists(kept.folder));
    EXPECT_FALSE(fs::exists(kept.unfinished));
    EXPECT_EQ(read_file(game_data / "file0"), "unsaved play");
}

// Across disks nothing can be linked: the files are copied, and what they were copied from tells
// whether the action changed them.
TEST_F(SafetyCopyTest, ACopyAcrossDisksIsKeptOnlyWhenTheActionChangedAFile) {
    const fs::path other_disk = another_disk();
    if (other_disk.empty()) GTEST_SKIP() << no_other_disk;
    const TempFolder elsewhere(other_disk);
    fs::create_directory_symlink(elsewhere.path(), store.backups());
    for (const bool file0_replaced : {false, true}) {
        SCOPED_TRACE(file0_replaced ? "file0 replaced" : "nothing changed");
        const SafetyCopy kept = make();
        EXPECT_TRUE(kept.linked.empty());
        if (file0_replaced) replace(game_data / "file0", "A play");
        EXPECT_EQ(finish(kept), file0_replaced ? kept.folder : fs::path());
        EXPECT_EQ(fs::exists(kept.folder), file0_replaced);
        EXPECT_FALSE(fs::exists(kept.unfinished));
    }
    EXPECT_TRUE(fs::is_symlink(store.backups()));
}

TEST_F(SafetyCopyTest, NoFilesWritesNothing) {
    const SafetyCopy kept = make_safety_copy(store, game_data, {}, "B", BackupKind::save, when);
    EXPECT_TRUE(kept.folder.empty());
    EXPECT_EQ(finish(kept), fs::path());
    EXPECT_FALSE(fs::exists(store.backups()));
}

TEST_F(SafetyCopyTest, ASavesCopyIsLabelledSo) {
    const SafetyCopy kept = make(BackupKind::save);
    replace(game_data / "file0", "saved over");
    const fs::path named = finish(kept);
    EXPECT_TRUE(path_text(named.filename()).ends_with(" B avant Save")) << named;
    EXPECT_EQ(read_file(named / "file0"), "unsaved play");
}

}  // namespace
