/*
 * Checks what Save, the preparation of a launch and a restore leave on disk when the disk fills up
 * or a folder is read-only. Each test lays out its save files in one temp folder, snapshots the
 * tree, runs the action under the fault and compares the tree with the snapshot. The findings go
 * into a FaultRow, which is recorded before the final assertion, so a broken expectation still
 * reaches the table. In the full-disk tests the limit lives in an inner scope around the action
 * alone, so the checks and the follow-up action have room again.
 */
#include <gtest/gtest.h>

#include "fault_rows.h"
#include "read_only_folder.h"
#include "save_files.h"
#include "save_under_test.h"
#include "slots/launch.h"
#include "slots/restore.h"
#include "small_disk.h"
#include "store/backups.h"
#include "store/marker.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// A game executable that plans to start as a program of its own (Run plans the start before it
// touches any file); these rows never start it.
void install_stand_in_game(const fs::path& version) {
    write_file(version / game_executable_name, "#!/bin/sh\nexit 0\n");
    // permissions() replaces the mode by default: read, write and execute for the owner alone. The
    // execute bit is what makes the script pass as a program.
    fs::permissions(version / game_executable_name, fs::perms::owner_all);
}

// The allowed paths given to changes_outside spell this name out ("launcher/saves/A"), so a new
// name here must be changed there too.
constexpr const char* slot_name = "A";

// Small files straight in the folder: chattr +i, the read-only fallback, guards the folder itself
// but not its sub-folders.
SaveFiles flat_files(int generation) {
    // Six files of 1 to 8 KiB. Calls with the same generation must give the same contents: the
    // tests build a set anew to compare it with what was written earlier.
    SaveFiles files = make_save_files(6, generation, 1u << 10, 8u << 10, 1);
    // Keeps only the last path component, so the last components have to differ from one another;
    // two equal ones would land on the same path.
    for (SaveFile& file : files) file.name = fs::path(file.name).filename().string();
    return files;
}

// A launcher folder, a game data folder beside it and a folder that no action may touch, all in
// one temp folder so a snapshot of it shows every write.
class DiskFault : public testing::Test {
  protected:
    void SetUp() override {
        make_launcher_folder(launcher);
        // A file that belongs to neither the launcher nor the game: a stray delete or overwrite
        // here shows up in the tree comparison.
        write_file(temp / "outside/keep.txt", "not the launcher's");
    }

    // Every expectation of a failed Save: a report, whole files only, nothing left outside the slot.
    void check_failed_save(FaultRow& row, const std::string& report, const SaveFiles& older, const SaveFiles& newer,
                           const TreeSnapshot& before) {
        // An empty report means that the action raised no error, here and in the tests below.
        row.check(!report.empty(), "Save did not fail");
        row.saw(report.empty() ? "no LauncherError" : "LauncherError: " + report_cell(report, temp.path()));
        // Both generations go in, because a slot file may rightly be a whole old one or a whole
        // new one; only a mixture or a fragment is torn.
        const SlotCensus census = take_census(store.slot(slot_name), older, newer);
        row.saw("slot: " + census.text());
        row.check(census.torn == 0, "torn files: " + changes_text(census.torn_names));
        row.check(census.partials == 0, "temporaries left in the slot");
        // Only the slot is exempt. A safety copy left in backups/ by the failed Save counts as a
        // write outside it, unlike in DiskFillsDuringSave, which allows backups/ as well.
        const auto outside = changes_outside(before, snapshot_tree(temp.path()), {"launcher/saves/A"});
        row.check(outside.empty(), "written outside the slot: " + changes_text(outside));
        // The name read is thrown away; what counts is that reading the marker raises no error.
        row.check(launcher_error_of([&] { read_marker_name(store.slot(slot_name)); }).empty(), "marker unreadable");
    }

    // Where the folder could not be made read-only here, the row says how and the test skips.
    static bool recorded_as_skipped(const ReadOnlyFolder& read_only, FaultRow& row) {
        if (read_only.active()) return false;
        // The row is recorded here because GTEST_SKIP leaves the test before its own record()
        // call. GTEST_SKIP itself must stay in the test body, since it returns only from the
        // function it is written in.
        row.skip(read_only.method());
        row.record();
        return true;
    }

    const SaveFiles flat_older = flat_files(1);  // what the slot held before Save
    const SaveFiles flat_newer = flat_files(2);  // what the game wrote since
    // Must stay above the paths below: members are initialised in the order of their declaration,
    // and those initialisers read temp. The disks and read-only folders are locals of the tests,
    // so they are gone before temp is destroyed.
    TempFolder temp;
    fs::path launcher = temp / "launcher";
    fs::path game_data = temp / "game";
    // Built from launcher, which therefore has to be declared earlier.
    StoreLayout store{launcher};
};

// Several rounds: the merging copy replaces files on a few threads at once, so how the room runs
// out differs from one Save to the next.
TEST_F(DiskFault, DiskFillsDuringSave) {
    constexpr int rounds = 20;
    // Set up before any slot file is written, so that the slot lies on the small disk.
    SmallDisk disk(store.saves(), 2u << 20, 128u << 10);
    FaultRow row("disk", "disk fills during Save (" + disk.method() + "), " + std::to_string(rounds) + " rounds",
                 "each Save fails with a report naming the files and leaves the slot exactly as it was: every file "
                 "old and whole, none added; none outside; a later Save with room succeeds");
    // At most 12 x 40 = 480 KiB, so the old slot fits into the 2 MiB disk with ease.
    const SaveFiles older = make_save_files(12, 1, 20u << 10, 40u << 10, 2);
    // At least 12 x 250 = 3000 KiB, more than the 2048 KiB of the disk, so the new set cannot fit
    // whole, whatever order the threads copy in.
    const SaveFiles newer = make_save_files(12, 2, 250u << 10, 350u << 10, 2);
    // The last argument is the name the marker carries. Save goes back into the slot that the
    // marker of the game data names, so it must be the slot under test here.
    write_save_files(game_data, newer, slot_name);

    int failed = 0, said_full = 0, torn = 0, temporaries = 0, outside_writes = 0, unreadable = 0, lost = 0;
    // The starting values are the opposite ends of the range, so the first round replaces both:
    // with 0 new files in every round the row reads "0 to 0 of 12 files replaced".
    int fewest_new = static_cast<int>(newer.size()), most_new = 0;
    std::vector<std::string> torn_names, outside;
    std::string first_report, first_player_line;
    for (int round = 0; round < rounds; ++round) {
        // Puts the old generation back, so that each round starts from the same slot. The game
        // data needs no such step, as Save only reads it.
        write_save_files(store.slot(slot_name), older, slot_name);
        // Taken anew in each round, after the slot is rewritten: backups/ and the slot may differ
        // from round to round, and only this round's changes are to count.
        const TreeSnapshot before = snapshot_tree(temp.path());
        std::string report;
        {
            // Ends with this block, before the census and before the next round writes the slot
            // again.
            const SmallDisk::Limit limit = disk.limit();
            const CaughtFailure failure = launcher_failure_of("save", launcher, [&] { run_save(store, game_data); });
            report = failure.report;
            if (first_player_line.empty()) first_player_line = failure.player_line;
        }
        if (first_report.empty()) first_report = report;
        // Looks for the wording and not just for a report: a Save that failed for some other
        // reason leaves the count below the number of rounds, and the row is not held.
        failed += report.find("could not be copied") != std::string::npos ? 1 : 0;
        said_full += report.find("No space left on device") != std::string::npos ? 1 : 0;
        const SlotCensus census = take_census(store.slot(slot_name), older, newer);
        fewest_new = std::min(fewest_new, census.new_files);
        most_new = std::max(most_new, census.new_files);
        torn += census.torn;
        torn_names.insert(torn_names.end(), census.torn_names.begin(), census.torn_names.end());
        temporaries += census.partials;
        // backups/ is allowed besides the slot, because a safety copy of the old files may stay
        // there; the check for lost files below relies on looking there too.
        const auto changes =
            changes_outside(before, snapshot_tree(temp.path()), {"launcher/saves/A", "launcher/backups"});
        outside_writes += static_cast<int>(changes.size());
        // An old file counts as lost only when it is in neither place, so one that was moved to
        // backups/ is still accounted for.
        lost += static_cast<int>(files_lost(store.slot(slot_name), store.backups(), older).size());
        outside.insert(outside.end(), changes.begin(), changes.end());
        unreadable += launcher_error_of([&] { read_marker_name(store.slot(slot_name)); }).empty() ? 0 : 1;
    }
    row.saw(std::to_string(failed) + " of " + std::to_string(rounds) +
            " Saves failed with a report naming the files (" + std::to_string(said_full) +
            " saying \"No space left on device\"); " + std::to_string(fewest_new) + " to " + std::to_string(most_new) +
            " of " + std::to_string(newer.size()) + " files replaced");
    row.saw(std::to_string(torn) + " torn files, " + std::to_string(temporaries) + " temporaries left, " +
            std::to_string(outside_writes) + " writes outside the slot and backups/, " + std::to_string(unreadable) +
            " unreadable markers, " + std::to_string(lost) + " old files neither in the slot nor in backups/");
    row.saw("first report: " + report_cell(first_report, temp.path()));
    // The sentence about the full disk is expected on a tmpfs only; with the other way of limiting
    // the disk just the opening of the line is asked for.
    row.saw_player_line(
        first_player_line, temp.path(),
        disk.is_tmpfs() ? "Save impossible. Le disque est plein : libérez au moins " : "Save impossible. ");
    // The totals are judged after the loop, so one bad round does not hide what the other rounds
    // did.
    row.check(failed == rounds, "a Save onto the full disk did not fail naming the files");
    if (disk.is_tmpfs()) row.check(said_full == rounds, "a report does not say the disk is full");
    row.check(torn == 0, "torn files: " + changes_text(torn_names));
    row.check(temporaries == 0, "temporaries left in the slot");
    row.check(outside_writes == 0, "written outside the slot: " + changes_text(outside));
    row.check(unreadable == 0, "marker unreadable");
    row.check(lost == 0, "old slot files lost");
    // Stricter than the check for torn files: even a whole new file in the slot breaks the promise
    // that a failed Save changes nothing.
    row.check(most_new == 0, "a failed Save left new files in the slot");

    // Room for the new set (at most 12 x 350 = 4200 KiB) beside the old one (at most 480 KiB). The
    // slot is not rewritten first, so this Save has to cope with whatever the last failed round
    // left.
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
    write_save_files(store.slot(slot_name), flat_older, slot_name);
    write_save_files(game_data, flat_newer, slot_name);
    // Both folders are filled beforehand, because the slot is not to take writes from here on. The
    // flat file set matters: files in sub-folders might still be writable.
    ReadOnlyFolder read_only(store.slot(slot_name));
    FaultRow row("disk", "read-only slot folder (" + read_only.method() + ")",
                 "Save fails with a report; the slot stays as it was; nothing written elsewhere");
    if (recorded_as_skipped(read_only, row)) GTEST_SKIP() << read_only.method();
    // Taken after the folder was made read-only, so that traces of the set-up do not count as
    // changes made by Save.
    const TreeSnapshot before = snapshot_tree(temp.path());
    const CaughtFailure failure = launcher_failure_of("save", launcher, [&] { run_save(store, game_data); });
    check_failed_save(row, failure.report, flat_older, flat_newer, before);
    row.saw_player_line(failure.player_line, temp.path(), "Save impossible. ");
    // check_failed_save leaves the slot out of its comparison; this one has no exceptions and
    // covers the slot as well.
    const auto changes = tree_changes(before, snapshot_tree(temp.path()));
    row.check(changes.empty(), "the slot changed: " + changes_text(changes));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(DiskFault, ReadOnlyGameDataFolder) {
    write_save_files(store.slot(slot_name), flat_older, slot_name);
    write_save_files(game_data, flat_newer, slot_name);
    // Only the source of the copy is guarded here; the slot and backups/ stay writable, so any
    // failure would mean that Save writes to the game data folder.
    ReadOnlyFolder read_only(game_data);
    FaultRow row("disk", "read-only game data folder, Save (" + read_only.method() + ")",
                 "Save only reads the game data folder: it succeeds, the slot holds the new files, backups/ the old");
    if (recorded_as_skipped(read_only, row)) GTEST_SKIP() << read_only.method();
    const TreeSnapshot before = snapshot_tree(temp.path());
    const std::string report = launcher_error_of([&] { run_save(store, game_data); });
    row.check(report.empty(), "Save failed: " + first_line(report));
    const SlotCensus census = take_census(store.slot(slot_name), flat_older, flat_newer);
    row.saw("slot: " + census.text());
    row.check(census.new_files == static_cast<int>(flat_newer.size()), "not every file was saved");
    // Save replaces the old files, so each of them must turn up in backups/ unless it is still in
    // the slot.
    const auto lost = files_lost(store.slot(slot_name), store.backups(), flat_older);
    row.check(lost.empty(), "old slot files lost: " + changes_text(lost));
    const auto outside = changes_outside(before, snapshot_tree(temp.path()), {"launcher/saves/A", "launcher/backups"});
    row.check(outside.empty(), "written outside the slot: " + changes_text(outside));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(DiskFault, ReadOnlyGameDataFolderLaunch) {
    const SaveFiles in_game = flat_files(1);
    const SaveFiles in_slot = flat_files(2);
    // The game data belongs to another slot and holds another generation than slot A, so even a
    // partial copy from A would show as a change.
    write_save_files(game_data, in_game, "other");
    write_save_files(store.slot(slot_name), in_slot, slot_name);
    // Run plans the start before it touches files. Without an executable it could fail at that
    // point, and the read-only folder would never be put to the test.
    install_stand_in_game(store.version("v2.14"));
    ReadOnlyFolder read_only(game_data);
    FaultRow row("disk", "read-only game data folder, Launch (" + read_only.method() + ")",
                 "Launch fails with a report before the game starts and before anything changes: the game data "
                 "folder, the slot and backups/ as they were (a safety copy of files nothing changed is not kept)");
    if (recorded_as_skipped(read_only, row)) GTEST_SKIP() << read_only.method();
    const TreeSnapshot before = snapshot_tree(temp.path());
    const CaughtFailure failure =
        launcher_failure_of("run_quillmere", launcher, [&] { prepare_launch(store, game_data, "v2.14", slot_name); });
    const std::string& report = failure.report;
    row.check(!report.empty(), "Launch did not fail");
    row.saw(report.empty() ? "no LauncherError" : "LauncherError: " + report_cell(report, temp.path()));
    row.saw_player_line(failure.player_line, temp.path(), "Run impossible. ");
    // No path is exempt: a safety copy left in backups/ breaks the row just as a changed game file
    // does.
    const auto changes = tree_changes(before, snapshot_tree(temp.path()));
    row.check(changes.empty(), "changed: " + changes_text(changes));
    row.saw("changes: " + (changes.empty() ? std::string("none") : changes_text(changes)));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

// A Run whose copy fails part-way puts the game data folder back as it was, marker included: Save
// then writes the previous play into its own slot, as if Run had not been pressed.
TEST_F(DiskFault, DiskFillsDuringLaunchThenSave) {
    SmallDisk disk(game_data, 2u << 20, 128u << 10);
    FaultRow row("disk", "disk fills during Run's copy into the game data folder (" + disk.method() + "), then Save",
                 "Run fails with a report and puts the game data folder back as it was, its marker last; the "
                 "launched slot byte for byte as it was; Save then writes the previous play into its own slot");
    // The slot "previous" gets generation 3 and the game data generation 1, so that the later Save
    // has something to write and the census can tell the two apart.
    const SaveFiles previous = flat_files(1);
    write_save_files(game_data, previous, "previous");
    write_save_files(store.slot("previous"), flat_files(3), "previous");
    // At least 3000 KiB for a 2048 KiB disk, so Run's copy has to break off part-way.
    const SaveFiles launched = make_save_files(12, 2, 250u << 10, 350u << 10, 2);
    write_save_files(store.slot(slot_name), launched, slot_name);
    install_stand_in_game(store.version("v2.14"));
    // Two snapshots, because they are compared at different times: the game data folder right
    // after Run, the launched slot only after Save, so that it covers both actions.
    const TreeSnapshot launched_slot = snapshot_tree(store.slot(slot_name));
    const TreeSnapshot game_before = snapshot_tree(game_data);

    std::string report, player_line;
    {
        // Covers the whole of prepare_launch, so putting the game data folder back has to succeed
        // while the disk is still full.
        const SmallDisk::Limit limit = disk.limit();
        const CaughtFailure failure = launcher_failure_of(
            "run_quillmere", launcher, [&] { prepare_launch(store, game_data, "v2.14", slot_name); });
        report = failure.report;
        player_line = failure.player_line;
    }
    row.check(!report.empty(), "Run did not fail");
    row.saw(report.empty() ? "no LauncherError" : "Run: " + report_cell(report, temp.path()));
    const auto game_changes = tree_changes(game_before, snapshot_tree(game_data));
    row.check(game_changes.empty(), "the game data folder is not as it was: " + changes_text(game_changes));
    row.saw_player_line(player_line, temp.path(), "Run impossible. ");

    // Declared outside the lambda so that it can be read afterwards. If save_back throws, it keeps
    // its default value, and the report tells why.
    SaveOutcome outcome;
    const std::string saved = launcher_error_of([&] { outcome = save_back(store, game_data); });
    row.check(saved.empty() && outcome.slot == "previous", "Save did not save into \"previous\": " + first_line(saved));
    // Generation 3 is the older set here and generation 1 the newer, as the game data is what Save
    // writes over the slot. All six files must count as new.
    const SlotCensus census = take_census(store.slot("previous"), flat_files(3), previous);
    row.check(census.new_files == static_cast<int>(previous.size()), "the previous play is not in its slot");
    const auto changed = tree_changes(launched_slot, snapshot_tree(store.slot(slot_name)));
    row.check(changed.empty(), "the launched slot changed: " + changes_text(changed));
    row.saw("game data folder: " + (game_changes.empty() ? std::string("as it was") : changes_text(game_changes)) +
            "; Save: " +
            (outcome.saved() ? "saved into \"" + outcome.slot + "\""
                             : report_cell(outcome.nothing_saved_reason, temp.path())) +
            "; slot \"previous\": " + census.text() +
            "; launched slot: " + (changed.empty() ? "unchanged" : changes_text(changed)));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

// A restore builds the restored slot beside the slot on the same disk: the room runs out there,
// before the slot itself is touched.
TEST_F(DiskFault, RestoreOntoAFullDisk) {
    SmallDisk disk(store.saves(), 2u << 20, 128u << 10);
    FaultRow row("disk",
                 "restore of a Save's copy (12 files of 250 to 350 KiB) onto a full disk (" + disk.method() + ")",
                 "refused with a report, nothing changed anywhere (slot, backups/, copies.txt); with room, the same "
                 "restore works");
    const SaveFiles older = make_save_files(12, 1, 20u << 10, 40u << 10, 2);
    const SaveFiles newer = make_save_files(12, 2, 250u << 10, 350u << 10, 2);
    write_save_files(store.slot(slot_name), older, slot_name);
    // The folder is reserved the way the launcher does it and then filled by the test. Both happen
    // before the snapshot, so they belong to the state that the failed restore must leave alone.
    const fs::path copy = reserve_backup(store, slot_name, BackupKind::save, std::chrono::system_clock::now());
    write_save_files(copy, newer, slot_name);
    const TreeSnapshot before = snapshot_tree(temp.path());
    CaughtFailure failure;
    {
        const SmallDisk::Limit limit = disk.limit();
        failure = launcher_failure_of("restore", launcher, [&] { restore_backup(store, game_data, copy.filename()); });
    }
    row.saw(failure.report.empty() ? "no LauncherError" : "LauncherError: " + report_cell(failure.report, temp.path()));
    row.check(!failure.report.empty(), "the restore did not fail");
    row.saw_player_line(failure.player_line, temp.path(), "Restauration impossible. ");
    // Compares everything, so a half-built slot left beside the real one would show up too.
    const std::vector<std::string> changes = tree_changes(before, snapshot_tree(temp.path()));
    row.saw(changes.empty() ? "nothing changed" : "changed: " + changes_text(changes));
    row.check(changes.empty(), "the failed restore changed files");

    // The old slot and the restored one exist side by side for a while: at most 480 + 4200 = 4680
    // KiB, well within 16 MiB.
    disk.grow(16u << 20);
    const std::string again = launcher_error_of([&] { restore_backup(store, game_data, copy.filename()); });
    row.check(again.empty(), "the restore after freeing room failed: " + first_line(again));
    const SlotCensus census = take_census(store.slot(slot_name), older, newer);
    row.saw("with room: slot " + census.text());
    row.check(census.new_files == static_cast<int>(newer.size()), "the restore with room left old files");
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

}  // namespace
