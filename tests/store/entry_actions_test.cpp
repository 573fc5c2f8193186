#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "platform/launcher_error.h"
#include "store/entry_actions.h"
#include "store/marker.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class EntryActions : public testing::Test {
  protected:
    void SetUp() override { make_launcher_folder(store.launcher_folder); }
    void rename(const std::string& name) { rename_save_slot(store, name, game_data); }
    TempFolder temp;
    StoreLayout store{temp / "launcher"};
    fs::path game_data = temp / "game data";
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
        EXPECT_THROW(rename(name), LauncherError) << name;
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

// Typed names that name nothing, and whether Delete and Rename of a slot, and Delete of a
// version, refuse them with the reason: a version name never goes into a marker, so only the
// blanks and control characters of a typing slip are refused there.
struct TypedName {
    std::string name;
    bool refused_as_slot;
    bool refused_as_version;
};
const TypedName typed_names[] = {
    {"Save 1 ", true, true}, {"\tlead", true, true}, {"victim\n[x]", true, true},
    {"a\x7f", true, true},   {"a%%b", true, false},  {"sauv\xC3\xA9", false, false},
};

TEST_F(EntryActions, ExistingEntriesWithNamesRunRefusesCanBeDeletedAndRenamed) {
    for (const std::string& name : names_run_refuses_on_disk) {
        SCOPED_TRACE(testing::PrintToString(name));
        write_file(store.version(name) / "QUILLMERE.exe", "x");
        write_file(store.slot(name) / "file0", "x");
        delete_installed_version(store, name);
        EXPECT_FALSE(fs::exists(store.version(name)));
        rename(name);
        EXPECT_FALSE(fs::exists(store.slot(name)));
        EXPECT_EQ(read_file(store.slot("renamed") / "file0"), "x");
        delete_save_slot(store, "renamed");
    }
    EXPECT_TRUE(fs::is_empty(store.versions()));
    EXPECT_TRUE(fs::is_empty(store.saves()));
}

TEST_F(EntryActions, TypedNamesThatNameNothingAreRefusedWithTheReason) {
    // "Save 1 " must not reach "Save 1", as the path would on Windows.
    write_file(store.slot("Save 1") / "file0", "x");
    write_file(store.version("Save 1") / "QUILLMERE.exe", "x");
    for (const TypedName& typed : typed_names) {
        SCOPED_TRACE(testing::PrintToString(typed.name));
        const std::string& name = typed.name;
        const std::pair<bool, std::function<void()>> actions[] = {
            {typed.refused_as_version, [&] { delete_installed_version(store, name); }},
            {typed.refused_as_slot, [&] { delete_save_slot(store, name); }},
            {typed.refused_as_slot, [&] { rename(name); }},
        };
        for (const auto& [refused, action] : actions) {
            const std::string failure = launcher_error_of(action);
            // A name the check lets through fails as the entry it does not find.
            EXPECT_EQ(failure.find("check "), refused ? 0u : std::string::npos) << failure;
            EXPECT_NE(failure, "");
            EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
        }
    }
    EXPECT_EQ(read_file(store.slot("Save 1") / "file0"), "x");
    EXPECT_EQ(read_file(store.version("Save 1") / "QUILLMERE.exe"), "x");
    EXPECT_FALSE(fs::exists(store.slot("renamed")));
}

TEST_F(EntryActions, RenameMovesTheSlotAndItsMarkerFollows) {
    write_file(store.slot("Run 2") / "file0", "progress");
    write_marker(store.slot("Run 2"), "Run 2");
    rename("Run 2");
    EXPECT_FALSE(fs::exists(store.slot("Run 2")));
    EXPECT_EQ(read_file(store.slot("renamed") / "file0"), "progress");
    EXPECT_EQ(read_file(store.slot("renamed") / marker_file_name), marker_text("renamed", store.launcher_folder));
    EXPECT_FALSE(fs::exists(game_data)) << "a game data folder was made";
}

TEST_F(EntryActions, RenameWithoutMarkerWritesNone) {
    write_file(store.slot("bare") / "file0", "x");
    rename("bare");
    EXPECT_FALSE(fs::exists(store.slot("renamed") / marker_file_name));
}

TEST_F(EntryActions, RenameOntoAnExistingRenamedSlotChangesNothing) {
    write_file(store.slot("a") / "file0", "a");
    write_marker(store.slot("a"), "a");
    fs::create_directories(game_data);
    write_marker(game_data, "a");
    fs::create_directory(store.slot("renamed"));
    EXPECT_THROW(rename("a"), LauncherError);
    EXPECT_EQ(read_marker_name(store.slot("a")), "a");
    EXPECT_EQ(read_marker_name(game_data), "a");
    EXPECT_TRUE(fs::is_empty(store.slot("renamed")));
}

// Save follows the game data folder's marker: when it would follow it into the renamed slot, the
// marker follows the rename, or Save would revive the old name. Any other marker stays as it is.
struct GameDataMarkerRow {
    const char* label;
    std::string marker;  // the game data folder's marker; "" for none
    bool follows;        // it then names "renamed" and this launcher folder
};

TEST_F(EntryActions, RenameRewritesTheGameDataMarkerThatSaveWouldFollowIntoTheSlot) {
    fs::create_directories(temp / "other launcher");
    const GameDataMarkerRow rows[] = {
        {"marker of an earlier launcher", marker_text("Run 2"), true},
        {"marker of this launcher folder", marker_text("Run 2", store.launcher_folder), true},
        {"marker of a launcher folder that is gone", marker_text("Run 2", temp / "gone"), true},
        {"marker of another launcher folder", marker_text("Run 2", temp / "other launcher"), false},
        {"marker of another slot", marker_text("Other", store.launcher_folder), false},
        {"marker Save cannot read", "[Info]\nname = Run 2\nname = again\n", false},
        {"no marker", "", false},
    };
    for (const GameDataMarkerRow& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(store.slot("renamed"));
        write_file(store.slot("Run 2") / "file0", "progress");
        fs::remove_all(game_data);
        write_file(game_data / "file0", "current play");
        if (!row.marker.empty()) write_file(game_data / marker_file_name, row.marker);
        rename("Run 2");
        if (row.follows) {
            EXPECT_EQ(read_file(game_data / marker_file_name), marker_text("renamed", store.launcher_folder));
        } else if (row.marker.empty()) {
            EXPECT_FALSE(fs::exists(game_data / marker_file_name));
        } else {
            EXPECT_EQ(read_file(game_data / marker_file_name), row.marker);
        }
        EXPECT_EQ(read_file(game_data / "file0"), "current play");
    }
}

}  // namespace
