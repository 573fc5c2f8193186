/*
 * Creates slots with create_save_slot, with and without importing the current game data, and reads
 * back what is on disk. A refused call must leave no trace, which is checked with snapshots of the
 * tree or by looking for folders that should not exist. An accepted name must also come back
 * unchanged from the slot's marker.
 */
#include "slots/new_slot.h"

#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "slot_fixture.h"
#include "store/marker.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

class NewSlotTest : public ::testing::Test, public SlotFixture {};

TEST_F(NewSlotTest, WithoutImportTheSlotHoldsExactlyItsMarker) {
    fill(game_data, {{"file0", "current"}});
    create_save_slot(store, game_data, "nom de la save", false);
    EXPECT_EQ(folder_files(store.slot("nom de la save")),
              (std::map<std::string, std::string>{{marker_file_name, marker_of("nom de la save")}}));
}

TEST_F(NewSlotTest, ImportCopiesTheGameDataAndTheMarkerNamesTheNewSlot) {
    const std::map<std::string, std::string> current = {{"file0", "current play"},
                                                        {"quillmere.ini", "volume=3"},
                                                        {"shots/1.png", "png"},
                                                        {marker_file_name, marker_text("Other")}};
    fill(game_data, current);
    create_save_slot(store, game_data, "A", true);

    std::map<std::string, std::string> expected = current;
    // The imported marker names "Other"; left as it was, the new slot would pass for that one. It
    // is the only file that may differ from the game data.
    expected[marker_file_name] = marker_of("A");
    EXPECT_EQ(folder_files(store.slot("A")), expected);
    EXPECT_EQ(folder_files(game_data), current);
}

TEST_F(NewSlotTest, AnExistingSlotFailsAndChangesNothing) {
    fill(game_data, {{"file0", "current"}});
    make_slot("A", {{"file0", "mine"}, {marker_file_name, marker_text("A")}});
    // The import copies files, so it is tried too: it must not merge the current play into a slot
    // that exists.
    for (bool import_current_save : {false, true}) {
        SCOPED_TRACE(import_current_save ? "with import" : "without import");
        const auto before = snapshot_tree(temp.path());
        EXPECT_THROW(create_save_slot(store, game_data, "A", import_current_save), LauncherError);
        EXPECT_EQ(snapshot_tree(temp.path()), before);
    }
}

TEST_F(NewSlotTest, RefusedNamesCreateNothing) {
    fill(game_data, {{"file0", "current"}});
    const auto before = snapshot_tree(temp.path());
    // "Nouvelle save" is well formed and still refused as a slot name, while "Nouvelle version" is
    // accepted further down.
    for (const std::string name : {"", ".", "..", "a/b", "a\\b", "C:save", "../launcher", "100%", "%", "a%%b",
                                   "Save 1 ", "\tSave", "victim\n[x]", "a\x7f", "caf\xE9", "Nouvelle save"}) {
        for (bool import_current_save : {false, true}) {
            // PrintToString escapes tabs, line ends and stray bytes, so the failing name stays
            // readable in the trace.
            SCOPED_TRACE(testing::PrintToString(name) + (import_current_save ? " with import" : ""));
            EXPECT_THROW(create_save_slot(store, game_data, name, import_current_save), LauncherError);
            EXPECT_EQ(snapshot_tree(temp.path()), before);
        }
    }
}

TEST_F(NewSlotTest, FineNamesComeBackFromTheirMarker) {
    // "[x] = y" looks like a section or a key of the marker's own format and must still be read
    // back as a plain value.
    for (const std::string name : {"Save 1 of 3", "sauv\xC3\xA9", "[x] = y", "Nouvelle version"}) {
        SCOPED_TRACE(name);
        create_save_slot(store, game_data, name, false);
        EXPECT_EQ(read_marker_name(store.slot(name)), name);
    }
}

TEST_F(NewSlotTest, ImportWithoutAGameDataFolderCreatesNothing) {
    EXPECT_THROW(create_save_slot(store, game_data, "A", true), LauncherError);
    EXPECT_FALSE(fs::exists(store.slot("A")));
    EXPECT_FALSE(fs::exists(game_data));
}

TEST_F(NewSlotTest, AMissingSavesFolderIsNotCreated) {
    // remove deletes a folder only when it is empty, which holds here as no slot has been made
    // yet.
    fs::remove(store.saves());
    for (bool import_current_save : {false, true}) {
        fill(game_data, {{"file0", "current"}});
        EXPECT_THROW(create_save_slot(store, game_data, "A", import_current_save), LauncherError);
        EXPECT_FALSE(fs::exists(store.saves()));
    }
}

}  // namespace
