#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "store/entry_actions.h"
#include "store/marker.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class EntryActions : public testing::Test {
  protected:
    void SetUp() override { make_launcher_folder(temp.path()); }
    TempFolder temp;
    StoreLayout store{temp.path()};
};

TEST_F(EntryActions, DeleteRemovesTheWholeEntry) {
    write_file(store.version("v1") / "QUILLMERE.exe", "x");
    write_file(store.version("v1") / "data/pack.bin", "x");
    write_file(store.slot("a") / "file0", "x");
    delete_installed_version(store, "v1");
    delete_save_slot(store, "a");
    EXPECT_TRUE(fs::is_empty(store.versions()));
    EXPECT_TRUE(fs::is_empty(store.saves()));
}

TEST_F(EntryActions, RefusedOrMissingNamesTouchNothing) {
    write_file(store.version("v1") / "QUILLMERE.exe", "x");
    for (const char* name : {"", ".", "..", "../versions", "Nouvelle version"}) {
        EXPECT_THROW(delete_installed_version(store, name), LauncherError) << name;
        EXPECT_THROW(delete_save_slot(store, name), LauncherError) << name;
        EXPECT_THROW(rename_save_slot(store, name), LauncherError) << name;
    }
    EXPECT_TRUE(fs::exists(store.version("v1") / "QUILLMERE.exe"));
    EXPECT_TRUE(fs::is_directory(store.saves()));
}

TEST_F(EntryActions, RenameMovesTheSlotAndItsMarkerFollows) {
    write_file(store.slot("Run 2") / "file0", "progress");
    write_marker(store.slot("Run 2"), "Run 2");
    rename_save_slot(store, "Run 2");
    EXPECT_FALSE(fs::exists(store.slot("Run 2")));
    EXPECT_EQ(read_file(store.slot("renamed") / "file0"), "progress");
    EXPECT_EQ(read_marker_name(store.slot("renamed")), "renamed");
}

TEST_F(EntryActions, RenameWithoutMarkerWritesNone) {
    write_file(store.slot("bare") / "file0", "x");
    rename_save_slot(store, "bare");
    EXPECT_FALSE(fs::exists(store.slot("renamed") / marker_file_name));
}

TEST_F(EntryActions, RenameOntoAnExistingRenamedSlotChangesNothing) {
    write_file(store.slot("a") / "file0", "a");
    write_marker(store.slot("a"), "a");
    fs::create_directory(store.slot("renamed"));
    EXPECT_THROW(rename_save_slot(store, "a"), LauncherError);
    EXPECT_EQ(read_marker_name(store.slot("a")), "a");
    EXPECT_TRUE(fs::is_empty(store.slot("renamed")));
}

}  // namespace
