#include <gtest/gtest.h>

#include "caught_error.h"
#include "fault_rows.h"
#include "read_only_folder.h"
#include "save_files.h"
#include "save_under_test.h"
#include "slots/launch.h"
#include "small_disk.h"
#include "store/marker.h"
#include "support/temp_folder.h"
#include "tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* slot_name = "A";

// Small files straight in the folder: chattr +i, the read-only fallback, guards the folder itself
// but not its sub-folders.
SaveFiles flat_files(int generation) {
    SaveFiles files = make_save_files(6, generation, 1u << 10, 8u << 10, 1);
    for (SaveFile& file : files) file.name = fs::path(file.name).filename().string();
    return files;
}

// A launcher folder, a game data folder beside it and a folder that no action may touch, all in
// one temp folder so a snapshot of it shows every write.
class DiskFault : public testing::Test {
  protected:
    void SetUp() override {
        make_launcher_folder(launcher);
        write_file(temp / "outside/keep.txt", "not the launcher's");
    }

    // Every expectation of a failed Save: a report, whole files only, nothing left outside the slot.
    void check_failed_save(FaultRow& row, const std::string& report, const SaveFiles& older, const SaveFiles& newer,
                           const TreeSnapshot& before) {
        row.check(!report.empty(), "Save did not fail");
        row.saw(report.empty() ? "no LauncherError" : "LauncherError: " + report_cell(report, temp.path()));
        const SlotCensus census = take_census(store.slot(slot_name), older, newer);
        row.saw("slot: " + census.text());
        row.check(census.torn == 0, "torn files: " + changes_text(census.torn_names));
        row.check(census.partials == 0, "temporaries left in the slot");
        const auto outside = changes_outside(before, snapshot_tree(temp.path()), {"launcher/saves/A"});
        row.check(outside.empty(), "written outside the slot: " + changes_text(outside));
        row.check(launcher_error_of([&] { read_marker_name(store.slot(slot_name)); }).empty(), "marker unreadable");
    }

    TempFolder temp;
    fs::path launcher = temp / "launcher";
    fs::path game_data = temp / "game";
    StoreLayout store{launcher};
};

TEST_F(DiskFault, DiskFillsDuringSave) {
    SmallDisk disk(store.saves(), 2u << 20, 128u << 10);
    FaultRow row("disk", "disk fills during Save (" + disk.method() + ")",
                 "Save fails with a report naming the files; each slot file old or new, whole; none outside; "
                 "a later Save with room succeeds");
    const SaveFiles older = make_save_files(12, 1, 20u << 10, 40u << 10, 2);
    const SaveFiles newer = make_save_files(12, 2, 250u << 10, 350u << 10, 2);
    write_save_files(store.slot(slot_name), older, slot_name);
    write_save_files(game_data, newer, slot_name);
    const TreeSnapshot before = snapshot_tree(temp.path());

    std::string report;
    {
        const SmallDisk::Limit limit = disk.limit();
        report = launcher_error_of([&] { run_save(store, game_data); });
    }
    check_failed_save(row, report, older, newer, before);
    row.check(report.find("could not be copied") != std::string::npos, "the report does not name the files");
    if (disk.is_tmpfs()) {
        row.check(report.find("No space left on device") != std::string::npos,
                  "the report does not say the disk is full");
    }

    disk.grow(16u << 20);
    const std::string again = launcher_error_of([&] { run_save(store, game_data); });
    const SlotCensus after_room = take_census(store.slot(slot_name), older, newer);
    row.check(again.empty(), "the Save after freeing room failed: " + first_line(again));
    row.check(after_room.new_files == static_cast<int>(newer.size()), "the Save with room left old files");
    row.saw("Save with room: " + after_room.text());
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(DiskFault, ReadOnlySlot) {
    const SaveFiles older = flat_files(1);
    const SaveFiles newer = flat_files(2);
    write_save_files(store.slot(slot_name), older, slot_name);
    write_save_files(game_data, newer, slot_name);
    ReadOnlyFolder read_only(store.slot(slot_name));
    FaultRow row("disk", "read-only slot folder (" + read_only.method() + ")",
                 "Save fails with a report; the slot stays as it was; nothing written elsewhere");
    if (!read_only.active()) {
        row.skip(read_only.method());
        row.record();
        GTEST_SKIP() << read_only.method();
    }
    const TreeSnapshot before = snapshot_tree(temp.path());
    const std::string report = launcher_error_of([&] { run_save(store, game_data); });
    check_failed_save(row, report, older, newer, before);
    const auto changes = tree_changes(before, snapshot_tree(temp.path()));
    row.check(changes.empty(), "the slot changed: " + changes_text(changes));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(DiskFault, ReadOnlyGameDataFolder) {
    const SaveFiles older = flat_files(1);
    const SaveFiles newer = flat_files(2);
    write_save_files(store.slot(slot_name), older, slot_name);
    write_save_files(game_data, newer, slot_name);
    ReadOnlyFolder read_only(game_data);
    FaultRow row("disk", "read-only game data folder, Save (" + read_only.method() + ")",
                 "Save only reads the game data folder: it succeeds, the slot holds the new files");
    if (!read_only.active()) {
        row.skip(read_only.method());
        row.record();
        GTEST_SKIP() << read_only.method();
    }
    const TreeSnapshot before = snapshot_tree(temp.path());
    const std::string report = launcher_error_of([&] { run_save(store, game_data); });
    row.check(report.empty(), "Save failed: " + first_line(report));
    const SlotCensus census = take_census(store.slot(slot_name), older, newer);
    row.saw("slot: " + census.text());
    row.check(census.new_files == static_cast<int>(newer.size()), "not every file was saved");
    const auto outside = changes_outside(before, snapshot_tree(temp.path()), {"launcher/saves/A"});
    row.check(outside.empty(), "written outside the slot: " + changes_text(outside));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(DiskFault, ReadOnlyGameDataFolderLaunch) {
    const SaveFiles in_game = flat_files(1);
    const SaveFiles in_slot = flat_files(2);
    write_save_files(game_data, in_game, "other");
    write_save_files(store.slot(slot_name), in_slot, slot_name);
    write_file(store.version("v2.14") / game_executable_name, "game");
    ReadOnlyFolder read_only(game_data);
    FaultRow row("disk", "read-only game data folder, Launch (" + read_only.method() + ")",
                 "Launch fails with a report before the game starts; the game data folder and the slot stay as "
                 "they were");
    if (!read_only.active()) {
        row.skip(read_only.method());
        row.record();
        GTEST_SKIP() << read_only.method();
    }
    const TreeSnapshot before = snapshot_tree(temp.path());
    const std::string report = launcher_error_of([&] { prepare_launch(store, game_data, "v2.14", slot_name); });
    row.check(!report.empty(), "Launch did not fail");
    row.saw(report.empty() ? "no LauncherError" : "LauncherError: " + report_cell(report, temp.path()));
    const auto changes = tree_changes(before, snapshot_tree(temp.path()));
    row.check(changes.empty(), "changed: " + changes_text(changes));
    row.saw("changes: " + changes_text(changes));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

}  // namespace
