// The real game data folder on drive E:. Other suites write there too (under another user name),
// so the tests that do hold the drive_e resource lock of the test run.
#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/user.h"
#include "store/folder_ops.h"
#include "store/game_data_folder.h"
#include "store/marker.h"
#include "store/merging_copy.h"
#include "support/drive_e.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

TEST(WindowsUser, GameDataFolderTakesASaveOnDriveE) {
    if (!drive_e_present()) {
        if (drive_e_required()) FAIL() << "drive E: is missing";
        GTEST_SKIP() << "no drive E: on this machine";
    }
    const fs::path folder = game_data_folder(login_name());
    if (fs::exists(folder)) GTEST_SKIP() << "a real game data folder is at " << path_text(folder) << "; left alone";
    // The first folder of the path that is missing: the test removes what it made, no more.
    fs::path made = folder;
    while (!fs::exists(made.parent_path())) made = made.parent_path();

    TempFolder slot;
    write_file(slot / "file0", "save data");
    write_marker(slot.path(), "Run 2");
    merging_copy(slot.path(), folder);
    EXPECT_EQ(read_file(folder / "file0"), "save data");
    EXPECT_EQ(read_marker_name(folder), "Run 2");
    remove_tree(folder);
    EXPECT_FALSE(fs::exists(folder));
    remove_tree(made);
}
