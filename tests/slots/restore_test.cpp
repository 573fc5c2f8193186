/*
 * Checks how a copy in "backups" is turned into a slot again. The tests build a slot, let
 * save_back, delete_save_slot or an earlier restore leave a copy, then hand that copy to
 * restore(), which keeps the printed log in `lines`. Folder listings taken before each step are
 * compared with what the restore leaves, and the outcome tells which slot was filled and where the
 * replaced files went. play_and_save_a() has to run before `saved` is read, since it is what fills
 * it.
 */
#include "slots/restore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "slot_fixture.h"
#include "slots/save_back.h"
#include "store/backups.h"
#include "store/entry_actions.h"
#include "store/marker.h"
#include "support/captured_output.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

class RestoreTest : public ::testing::Test, public SlotFixture {
  protected:
    // Passes the folder name alone, so a test may give a full path or a bare name. When
    // restore_backup throws, `lines` keeps the log of the restore before it.
    RestoreOutcome restore(const fs::path& copy) {
        const CapturedOutput log(1);
        RestoreOutcome outcome = restore_backup(store, game_data, copy.filename());
        lines = split_lines(log.text());
        return outcome;
    }

    // A slot A played and saved: the game changed file0, wrote a new file in a new folder, and
    // left quillmere.ini as it was. Returns the slot before the Save.
    Files play_and_save_a() {
        make_slot("A", {{"file0", "before"},
                        {"quillmere.ini", "ini"},
                        {"only in slot", "kept"},
                        {marker_file_name, marker_of("A")}});
        // Listed before the Save, which changes file0 and adds new/level2; a later listing could
        // not show what the restore must give back.
        const Files before = folder_files(store.slot("A"));
        fill(
            game_data,
            {{"file0", "after"}, {"quillmere.ini", "ini"}, {"new/level2", "made"}, {marker_file_name, marker_of("A")}});
        saved = save_back(store, game_data);
        return before;
    }

    SaveOutcome saved;
    std::vector<std::string> lines;
};

TEST_F(RestoreTest, ACopyFromBeforeASaveGivesTheSlotBackAsItWasAndTheRestoreCanBeUndone) {
    const Files before = play_and_save_a();
    const Files after = folder_files(store.slot("A"));
    ASSERT_FALSE(saved.kept.empty());
    // Without a difference between the two listings, the comparisons below would pass even if the
    // restore did nothing.
    ASSERT_NE(before, after);

    const RestoreOutcome restored = restore(saved.kept);
    EXPECT_EQ(restored.slot, "A");
    EXPECT_EQ(folder_files(store.slot("A")), before) << "the files the Save made go too";
    EXPECT_EQ(lines.front(), "restauration de la copie " + path_text(saved.kept) + " dans la save A");
    EXPECT_EQ(lines.back(), "save restaurée (A)");
    ASSERT_FALSE(restored.kept.empty());
    EXPECT_TRUE(path_text(restored.kept.filename()).ends_with(" A avant restauration")) << restored.kept;
    EXPECT_EQ(folder_files(restored.kept), after) << "what the restore replaced is kept whole";

    // The copy a restore makes is restored like a Save's copy, so before and after simply trade
    // places.
    const RestoreOutcome undone = restore(restored.kept);
    EXPECT_EQ(folder_files(store.slot("A")), after);
    EXPECT_EQ(folder_files(undone.kept), before);
    EXPECT_TRUE(fs::exists(saved.kept)) << "a copy put back stays in backups";
}

TEST_F(RestoreTest, ADeletedSlotComesBackUnderItsNameOrBesideTheSlotThatTookIt) {
    make_slot("A", {{"file0", "play"}, {"sub/x", "x"}, {marker_file_name, marker_of("A")}});
    const Files slot = folder_files(store.slot("A"));
    const fs::path deleted = delete_save_slot(store, "A");

    const RestoreOutcome back = restore(deleted);
    EXPECT_EQ(back.slot, "A");
    EXPECT_TRUE(back.kept.empty()) << "nothing was replaced";
    EXPECT_EQ(folder_files(store.slot("A")), slot);

    // A new slot took the name: the deleted one comes back beside it, saving into itself.
    const fs::path deleted_again = delete_save_slot(store, "A");
    make_slot("A", {{"file0", "new"}});
    const RestoreOutcome beside = restore(deleted_again);
    EXPECT_TRUE(beside.slot.starts_with("A (restaurée ")) << beside.slot;
    EXPECT_EQ(folder_files(store.slot("A")), (Files{{"file0", "new"}}));
    // The copy's marker named A. Save picks its slot by the marker, so play launched from here
    // would otherwise be saved into the new A.
    EXPECT_EQ(read_marker_name(store.slot(beside.slot)), beside.slot);
    EXPECT_EQ(folder_files(store.slot(beside.slot)).at("file0"), "play");
}

// Restored by hand, a copy from before a Rename brought the old name back beside the new one.
TEST_F(RestoreTest, ACopyFromBeforeARenameGoesBackUnderTheCurrentName) {
    play_and_save_a();
    rename_save_slot(store, "A", game_data);

    // The copy was made while the slot was still called A, so its own name cannot lead to the
    // renamed slot.
    const RestoreOutcome restored = restore(saved.kept);
    EXPECT_EQ(restored.slot, renamed_slot_name);
    EXPECT_FALSE(fs::exists(store.slot("A")));
    EXPECT_EQ(read_marker_name(store.slot(renamed_slot_name)), renamed_slot_name);
    EXPECT_EQ(folder_files(store.slot(renamed_slot_name)).at("file0"), "before");
}

TEST_F(RestoreTest, ACopyTheRecordDoesNotNameIsRefusedWithNothingChanged) {
    make_slot("A", {{"file0", "play"}});
    // The folder name has the usual form, but the folder is written straight to disk, so the name
    // alone must not be enough.
    fill(store.backups() / "2001-01-01 00-00-00 A avant Save", {{"file0", "player's own"}});
    EXPECT_THROW(restore("2001-01-01 00-00-00 A avant Save"), LauncherError);
    EXPECT_EQ(folder_files(store.slot("A")), (Files{{"file0", "play"}}));
}

}  // namespace
