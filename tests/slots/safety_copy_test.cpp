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
        fill(incoming, {{"file0", "A play"}, {"d/x", "A x"}});
    }

    // Keeps both files of the game data folder as a launch does before it replaces them, runs
    // `action` meanwhile, and returns where the finished copy is (empty: none).
    fs::path keep_both(const std::function<void()>& action, BackupKind kind = BackupKind::run) {
        const CapturedOutput log(1);
        KeepingAsItGoes kept(store, game_data, "B", kind, when);
        kept.run_and_finish([&] {
            for (const char* file : {"file0", "d/x"}) EXPECT_EQ(kept.keep(incoming / file, game_data / file), "");
            kept.keep_marker();
            action();
        });
        return finished_copy();
    }

    // The one folder in "backups" with a finished name, if any.
    fs::path finished_copy() const {
        std::error_code error;
        for (fs::directory_iterator entry(store.backups(), error), end; !error && entry != end;
             entry.increment(error)) {
            if (entry->is_directory() && !unfinished_name(entry->path().filename())) return entry->path();
        }
        return {};
    }

    // What a launch does to a file it replaces: a new file in its place.
    void replace(const fs::path& file, const std::string& bytes) {
        write_file(file.string() + ".new", bytes);
        fs::rename(file.string() + ".new", file);
    }

    const fs::path incoming = temp / "incoming";
    const std::chrono::system_clock::time_point when = std::chrono::system_clock::now();
};

TEST_F(SafetyCopyTest, ACopyIsNamedOnlyOnceFinishedAndKeepsWhatWasReplaced) {
    const fs::path named = keep_both([&] {
        EXPECT_TRUE(finished_copy().empty()) << "named before it was finished";
        std::error_code error;
        EXPECT_EQ(link_count(game_data / "d/x", error), 2u) << "the temp folder allows no links here";
        // The launch replaced file0 and failed before d/x.
        replace(game_data / "file0", "A play");
    });
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(folder_files(named),
              (Files{{"file0", "unsaved play"}, {"d/x", "x"}, {marker_file_name, marker_text("B")}}));
    std::error_code error;
    EXPECT_EQ(link_count(named / "d/x", error), 1u);
    EXPECT_EQ(fs::last_write_time(named / "d/x"), fs::last_write_time(game_data / "d/x"));
    // The game writing into its files in place reaches its own only.
    std::ofstream(game_data / "d/x", std::ios::binary | std::ios::trunc) << "played on";
    EXPECT_EQ(read_file(named / "d/x"), "x");
}

// A launch that failed before it changed anything: every kept file is still the game data
// folder's, which the copy would only repeat; the marker alone is no play.
TEST_F(SafetyCopyTest, ACopyOfFilesNoneOfWhichChangedIsRemoved) {
    EXPECT_EQ(keep_both([] {}), fs::path());
    EXPECT_FALSE(fs::exists(store.backups()));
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
        const fs::path named = keep_both([&] {
            if (file0_replaced) replace(game_data / "file0", "A play");
        });
        EXPECT_EQ(named.empty(), !file0_replaced);
        if (file0_replaced) {
            EXPECT_EQ(read_file(named / "file0"), "unsaved play");
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(store.backups())) {
            EXPECT_FALSE(unfinished_name(entry.path().filename())) << entry.path();
        }
    }
    EXPECT_TRUE(fs::is_symlink(store.backups()));
}

// A file the replacement holds the same bytes of loses nothing: with nothing else, no copy.
TEST_F(SafetyCopyTest, SameBytesAreNotKeptAndNothingKeptWritesNothing) {
    fill(incoming, {{"file0", "unsaved play"}});
    KeepingAsItGoes kept(store, game_data, "B", BackupKind::save, when);
    kept.run_and_finish([&] {
        EXPECT_EQ(kept.keep(incoming / "file0", game_data / "file0"), "");
        kept.keep_marker();
    });
    EXPECT_FALSE(fs::exists(store.backups()));
}

TEST_F(SafetyCopyTest, ASavesCopyIsLabelledSo) {
    const fs::path named = keep_both([&] { replace(game_data / "file0", "saved over"); }, BackupKind::save);
    EXPECT_TRUE(path_text(named.filename()).ends_with(" B avant Save")) << named;
    EXPECT_EQ(read_file(named / "file0"), "unsaved play");
}

}  // namespace
