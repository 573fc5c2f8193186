/*
 * Runs the launcher's Delete and Rename on real folders and compares the disk before and after.
 * The fixture gives each test its own launcher folder under a temporary one; the test lays out
 * versions, slots and markers there, calls the action, then checks both what moved and what had to
 * stay. Delete drops a version outright but turns a slot into an entry of "backups"; Rename moves
 * a slot to the name "renamed" and brings its marker along, and in some cases the game data
 * folder's marker too. Several tests loop over a table of cases on one store, so their loops must
 * clear what the previous case left.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <utility>

#include "platform/file_identity.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "store/backups.h"
#include "store/entry_actions.h"
#include "store/launcher_identity.h"
#include "store/marker.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

class EntryActions : public testing::Test {
  protected:
    void SetUp() override { make_launcher_folder(store.launcher_folder); }
    // The caller gives no new name: the slot turns up as "renamed" whichever name goes in, so a
    // second rename needs that name freed first.
    void rename(const std::string& name) { rename_save_slot(store, name, game_data); }
    // Declared before the two paths below because their initializers read it; members are
    // initialized in the order of declaration.
    TempFolder temp;
    StoreLayout store{temp / "launcher"};
    // Just a path at first. Tests that need the folder make it, and one checks that a rename does
    // not.
    fs::path game_data = temp / "game data";
};

// A version can be installed again: Delete removes it. A slot may be hours of play: Delete moves it
// into "backups", whence the player can move it back.
TEST_F(EntryActions, DeleteRemovesTheVersionAndMovesTheSlotIntoBackups) {
    write_file(store.version("v1") / "QUILLMERE.exe", "x");
    write_file(store.version("v1") / "data/pack.bin", "x");
    delete_installed_version(store, "v1");
    EXPECT_TRUE(fs::is_empty(store.versions()));
    // Deleting a version keeps no copy, so not even an empty "backups" appears.
    EXPECT_FALSE(fs::exists(store.backups()));

    const fs::path other_disk = another_disk();
    const std::optional<TempFolder> elsewhere =
        other_disk.empty() ? std::nullopt : std::make_optional<TempFolder>(other_disk);
    struct Row {
        const char* label;
        bool backups_on_another_disk;
        bool slot_is_a_link;
    };
    const Row rows[] = {
        {"same disk", false, false},
        {"another disk", true, false},
        {"a slot that is a link, same disk", false, true},
        {"a slot that is a link, another disk", true, true},
    };
    // The target of the linked slot lies outside the launcher folder, so the rows can tell moving
    // the link from moving or emptying what it points to.
    const fs::path linked_slot = temp / "slot kept elsewhere";
    write_file(linked_slot / "file0", "linked play");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.backups_on_another_disk && !elsewhere) {
            std::cout << "skipped: " << no_other_disk << "\n";
            continue;
        }
        if (row.slot_is_a_link && !makes_links(temp.path())) continue;
        // Rows may run within one second, and a copy whose name is taken gets a number, as in "a
        // supprimée (2)"; an empty "backups" keeps the name ending checked below exact. When
        // "backups" is a link, this removes the link and not its target, hence the separate
        // clearing on the other disk.
        fs::remove_all(store.backups());
        if (row.backups_on_another_disk) {
            fs::remove_all(elsewhere->path() / "backups");
            fs::create_directories(elsewhere->path() / "backups");
            fs::create_directory_symlink(elsewhere->path() / "backups", store.backups());
        }
        if (row.slot_is_a_link) {
            fs::create_directory_symlink(linked_slot, store.slot("a"));
        } else {
            write_file(store.slot("a") / "file0", "hours of play");
            write_file(store.slot("a") / "d/deep", "more");
            write_marker(store.slot("a"), "a");
        }
        // Taken before the delete, since nothing is left at this path afterwards. The snapshot
        // shows whether the contents arrived whole, the identity whether it is still the same
        // folder.
        const TreeSnapshot slot = snapshot_tree(store.slot("a"));
        std::error_code error;
        const std::optional<FileIdentity> identity = file_identity(store.slot("a"), error);

        fs::path kept;
        {
            const CapturedOutput log(1);
            kept = delete_save_slot(store, "a");
            // The whole output is compared, so Delete must print exactly one line, and it must
            // name the folder it returned.
            EXPECT_EQ(log.text(), "copie de sauvegarde: " + path_text(kept) + "\n");
        }
        EXPECT_TRUE(fs::is_empty(store.saves()));
        EXPECT_EQ(kept.parent_path(), store.backups());
        EXPECT_TRUE(path_text(kept.filename()).ends_with(" a supprimée")) << kept;
        EXPECT_EQ(snapshot_tree(kept), slot);
        EXPECT_EQ(fs::is_symlink(kept), row.slot_is_a_link);
        // On one disk the folder itself moved, in one rename, whatever it holds.
        if (!row.backups_on_another_disk) {
            // A copy would pass the snapshot check as well; an unchanged identity is what tells a
            // rename from a copy followed by a removal.
            EXPECT_EQ(file_identity(kept, error), identity);
        }
        EXPECT_EQ(read_file(linked_slot / "file0"), "linked play");
    }
}

TEST_F(EntryActions, AMoveThatFailsLeavesTheSlotWhereItWas) {
    const fs::path other_disk = another_disk();
    const std::optional<TempFolder> elsewhere =
        other_disk.empty() ? std::nullopt : std::make_optional<TempFolder>(other_disk);
    struct Row {
        const char* label;
        // Runs after the slot has been made afresh, and puts in place the obstacle that makes the
        // delete fail.
        std::function<void()> set_up;
    };
    const Row rows[] = {
        {"\"backups\" cannot be made", [&] { write_file(store.backups(), "a file in its place"); }},
        {"a file of the slot cannot be copied to another disk",
         [&] {
             // Returning before "backups" exists is the sign to the loop that this row cannot run
             // on this machine.
             if (!elsewhere || !makes_links(temp.path())) return;
             fs::create_directory_symlink(elsewhere->path(), store.backups());
             // The link points at a path that does not exist, so copying the slot to the other
             // disk has nothing to read there. A rename on one disk would carry such a link along,
             // which is why this row needs a second disk.
             fs::create_symlink(temp / "nowhere", store.slot("a") / "dangling");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The failed delete of the previous row left the slot in place, so it is cleared here, a
        // dangling link included.
        fs::remove_all(store.slot("a"));
        fs::remove_all(store.backups());
        write_file(store.slot("a") / "file0", "hours of play");
        row.set_up();
        if (!fs::exists(store.backups())) continue;
        const TreeSnapshot before = snapshot_tree(temp.path());
        const std::string failure = launcher_error_of([&] { delete_save_slot(store, "a"); });
        EXPECT_NE(failure, "");
        EXPECT_EQ(read_file(store.slot("a") / "file0"), "hours of play");
        // Covers the whole temporary folder, so a half-made copy or a missing file beside file0
        // would show up too.
        EXPECT_EQ(snapshot_tree(temp.path()), before);
    }
}

TEST_F(EntryActions, RefusedOrMissingNamesTouchNothing) {
    write_file(store.version("v1") / "QUILLMERE.exe", "x");
    // Joined to the folder of slots or versions, "" and "." give that folder itself and ".." its
    // parent, so a delete that let them through could take every entry at once.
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
// The last name ends in a lone byte E9, which is not valid UTF-8; a Linux file name may hold it
// all the same.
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
// "a%%b" is the row where the two checks differ: refused as a slot, but accepted as a version name
// and then simply not found. The last name is valid UTF-8 and passes both checks.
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
        // Frees the name "renamed" for the next round, as a rename onto an existing slot throws.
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
        // Pairs each action with the answer expected of it, so one loop can check all three for
        // the same typed name.
        const std::pair<bool, std::function<void()>> actions[] = {
            {typed.refused_as_version, [&] { delete_installed_version(store, name); }},
            {typed.refused_as_slot, [&] { delete_save_slot(store, name); }},
            {typed.refused_as_slot, [&] { rename(name); }},
        };
        for (const auto& [refused, action] : actions) {
            // A refusal must begin with "check ", found at position 0; any other failure must not
            // contain it at all. For "a%%b" that means no such text from the version delete, and
            // position 0 from the two slot actions.
            const std::string failure = launcher_error_of(action);
            // A name the check lets through fails as the entry it does not find.
            EXPECT_EQ(failure.find("check "), refused ? 0u : std::string::npos) << failure;
            EXPECT_NE(failure, "");
            // One of the names holds a line end itself, so the message cannot repeat it raw and
            // stay on one line.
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
    // The marker was written with the name alone, yet the expected text also holds the launcher
    // folder and its identity: the rename writes the marker anew instead of replacing just the
    // name.
    EXPECT_EQ(read_file(store.slot("renamed") / marker_file_name),
              marker_text("renamed", store.launcher_folder, existing_launcher_identity(store.launcher_folder)));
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
    // Left empty on purpose: on Linux a plain directory rename replaces an empty target without an
    // error, so the refusal has to come from a check of its own.
    fs::create_directory(store.slot("renamed"));
    EXPECT_THROW(rename("a"), LauncherError);
    // Neither marker may name "renamed" after a refused rename, or it would point at a slot that
    // is not this one.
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
    // This folder exists while "gone" is not made, and that alone separates the two rows: a marker
    // naming another launcher folder that is still there is left alone, one naming a vanished
    // folder follows the rename.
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
        // The previous row's rename left this slot behind, and it would make the next one throw.
        fs::remove_all(store.slot("renamed"));
        write_file(store.slot("Run 2") / "file0", "progress");
        fs::remove_all(game_data);
        write_file(game_data / "file0", "current play");
        if (!row.marker.empty()) write_file(game_data / marker_file_name, row.marker);
        rename("Run 2");
        if (row.follows) {
            EXPECT_EQ(read_file(game_data / marker_file_name),
                      marker_text("renamed", store.launcher_folder, existing_launcher_identity(store.launcher_folder)));
        } else if (row.marker.empty()) {
            EXPECT_FALSE(fs::exists(game_data / marker_file_name));
        } else {
            // Compared as a whole file, so even the marker with two names must come through
            // unrepaired.
            EXPECT_EQ(read_file(game_data / marker_file_name), row.marker);
        }
        EXPECT_EQ(read_file(game_data / "file0"), "current play");
    }
}

}  // namespace
