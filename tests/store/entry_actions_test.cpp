#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "store/entry_actions.h"
#include "store/marker.h"
#include "support/launcher_error_text.h"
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

// Run and Save refuse these names; a folder that already has one must still be removable.
#ifdef _WIN32
// Windows keeps no edge blank, control character or stray byte in a file name; these it keeps.
const std::string names_run_refuses_on_disk[] = {"a%%b", "Ｓave1", "セーブ"};
#else
const std::string names_run_refuses_on_disk[] = {"Save 1 ", "\tlead", "victim\n[x]", "a\x7f", "a%%b", "caf\xE9"};
#endif
const std::string names_run_refuses_typed[] = {"Save 1 ", "\tlead", "victim\n[x]", "a\x7f", "a%%b"};

TEST_F(EntryActions, ExistingEntriesWithNamesRunRefusesCanBeDeletedAndRenamed) {
    for (const std::string& name : names_run_refuses_on_disk) {
        SCOPED_TRACE(testing::PrintToString(name));
        write_file(store.version(name) / "QUILLMERE.exe", "x");
        write_file(store.slot(name) / "file0", "x");
        delete_installed_version(store, name);
        EXPECT_FALSE(fs::exists(store.version(name)));
        rename_save_slot(store, name);
        EXPECT_FALSE(fs::exists(store.slot(name)));
        EXPECT_EQ(read_file(store.slot("renamed") / "file0"), "x");
        delete_save_slot(store, "renamed");
    }
    EXPECT_TRUE(fs::is_empty(store.versions()));
    EXPECT_TRUE(fs::is_empty(store.saves()));
}

TEST_F(EntryActions, TypedNamesRunRefusesThatNameNothingAreRefusedWithTheReason) {
    // "Save 1 " must not reach "Save 1", as the path would on Windows.
    write_file(store.slot("Save 1") / "file0", "x");
    for (const std::string& name : names_run_refuses_typed) {
        SCOPED_TRACE(testing::PrintToString(name));
        for (const auto& action : {delete_installed_version, delete_save_slot, rename_save_slot}) {
            const std::string failure = launcher_error_of([&] { action(store, name); });
            EXPECT_EQ(failure.find("check "), 0u) << failure;
            EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
        }
    }
    EXPECT_EQ(read_file(store.slot("Save 1") / "file0"), "x");
    EXPECT_FALSE(fs::exists(store.slot("renamed")));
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
