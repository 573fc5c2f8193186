/*
 * Drives Save, Run, New save, Delete and the start-up repair against real folders in awkward
 * states, then checks what is left of the player's files and of the copies in backups/. A test
 * lays out a launcher folder and a game data folder, calls the action through the fixture's
 * helpers, which capture the log, and compares files or tree snapshots from before and after.
 * Findings gather in a FaultRow through check and saw, and the row is recorded before the closing
 * expectation reads its verdict. No launcher is really killed: unfinished work is given the
 * process id ended_process instead.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include "fault_rows.h"
#include "platform/file_identity.h"
#include "platform/path_text.h"
#include "save_files.h"
#include "save_under_test.h"
#include "slots/launch.h"
#include "slots/new_slot.h"
#include "slots/save_back.h"
#include "small_disk.h"
#include "store/backups.h"
#include "store/entry_actions.h"
#include "store/interrupted_backups.h"
#include "store/marker.h"
#include "store/partial_copy.h"
#include "support/captured_output.h"
#include "support/copy_clocks.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// A process id no system hands out: the owner of a killed launcher's work.
constexpr unsigned long ended_process = 2147483646;

// Sorted, because the directory order is unspecified and one test takes the first name. A missing
// or unreadable folder gives an empty or shortened list instead of an exception, so a caller that
// needs entries has to check for them.
std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code error;
    // The error_code forms keep both the opening and each step from throwing; an error ends the
    // loop with the names found so far.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The finished copies in "backups" whose names end as `ending` does.
int copies_ending(const fs::path& backups, const std::string& ending) {
    int found = 0;
    for (const fs::path& name : entries_of(backups)) {
        const std::string text = path_text(name);
        // The directory test leaves out the record file. Callers begin the ending with a blank, so
        // " A avant Save" matches a copy of slot A but not one of a slot "AA".
        if (fs::is_directory(backups / name) && !unfinished_name(name) && text.ends_with(ending)) ++found;
    }
    return found;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The log phrases searched for here cannot overlap themselves.
int count_of(const std::string& text, const std::string& part) {
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The safety copies and the record of "backups", attacked as an unlucky or hostile player would:
// real folders, a real small disk, real links and fifos.
class BackupsFault : public testing::Test {
  protected:
    void SetUp() override {
        make_launcher_folder(launcher);
        // The version that run() names, v1, is a script that would exit at once with status 0.
        write_file(store.version("v1") / game_executable_name, "#!/bin/sh\nexit 0\n");
        // This replaces the whole mode: the owner may read, write and execute, the group and
        // others nothing.
        fs::permissions(store.version("v1") / game_executable_name, fs::perms::owner_all);
    }

    // Save and Run with their log lines kept apart from the test's output.
    std::string save(std::string* log = nullptr) {
        // The capture lasts until the helper returns, so the log has to be read from it before
        // then. The returned text is the LauncherError's report, and an empty one means that Save
        // went through.
        const CapturedOutput output(1);
        std::string report = launcher_error_of([&] { run_save(store, game_data); });
        if (log) *log += output.text();
        return report;
    }
    // Takes the slot to play and always the version v1. As with save(), an empty result means
    // success, and the log is appended, so one string can gather several actions.
    std::string run(const std::string& slot, std::string* log = nullptr) {
        const CapturedOutput output(1);
        std::string report = launcher_error_of([&] { prepare_launch(store, game_data, "v1", slot); });
        if (log) *log += output.text();
        return report;
    }
    // Plays the part of the next launcher start that deals with copies left unfinished, and
    // returns its log. Errors are not turned into text here, so an exception fails the test
    // directly.
    std::string start_up() {
        const CapturedOutput output(1);
        finish_interrupted_backups(store);
        return output.text();
    }

    // Has to stay the first member: launcher and game_data are built from it and store from
    // launcher, and members are initialised in the order of their declaration.
    TempFolder temp;
    fs::path launcher = temp / "launcher";
    fs::path game_data = temp / "game";
    StoreLayout store{launcher};
};

// The hostile name has the same shape as an unfinished copy's, a name, a process number and a
// suffix, so a clean-up that went by names alone could take the slot or its copies for leftovers.
TEST_F(BackupsFault, ASlotNamedAsAnUnfinishedCopy) {
    const std::string hostile = "Run.99999.quillmere-moving";
    FaultRow row("backups", "a slot named \"" + hostile + "\": New save, then one made by hand, Run, Save, next start",
                 "New save refuses the name; the slot made by hand and its copies in backups/ outlive the next start");
    // The game data starts out as the play of a slot "other", so it does not belong to the hostile
    // slot before Run loads that one.
    write_save_files(game_data, make_save_files(3, 1, 100, 200, 1), "other");
    const std::string refused = launcher_error_of([&] { create_save_slot(store, game_data, hostile, false); });
    row.check(refused.find("unfinished copies") != std::string::npos, "New save accepted the name");
    row.check(!fs::exists(store.slot(hostile)), "New save made the slot");
    row.saw("New save: " + report_cell(refused, temp.path()));

    // Written straight into the slots folder, as a player could do by hand, which goes round the
    // refusal just checked.
    write_save_files(store.slot(hostile), make_save_files(3, 2, 100, 200, 1), hostile);
    row.check(run(hostile).empty(), "Run failed");
    write_file(game_data / "file0", "played on");
    row.check(save().empty(), "Save failed");
    // Taken after Run and Save so that the copies these two made are part of the comparison, not
    // only the slot.
    const TreeSnapshot before = snapshot_tree(launcher);
    const std::string log = start_up();
    const auto changes = tree_changes(before, snapshot_tree(launcher));
    row.check(changes.empty(), "the next start changed: " + changes_text(changes));
    row.check(log.find("copie interrompue retirée") == std::string::npos, "the next start removed a copy");
    // One entry is taken off for the record file, which lies in backups/ beside the copies.
    row.saw("next start: " + (changes.empty() ? std::string("nothing changed") : changes_text(changes)) + "; " +
            std::to_string(entries_of(store.backups()).size() - 1) + " copies in backups/");
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

// Keeping copies the files across disks, and the disk of backups/ fills at big.bin.
TEST_F(BackupsFault, BackupsOnAFullDiskSaveAndRun) {
    SmallDisk disk(store.backups(), 1u << 20, 64u << 10);
    FaultRow row("backups", "backups/ on a full disk (" + disk.method() + "), Save, then Run",
                 "each fails with a report and leaves the slot, the game data folder and backups/ exactly as they "
                 "were");
    // The generation picks the letter that fills big.bin, 'a' + 1 = 'b' for slot A, 'c' for the
    // game data and 'd' for slot B, so files that ended up in the wrong folder show in the
    // snapshots. At 3 MiB the file is larger than the 1 MiB given to the small disk.
    const auto fill = [](const fs::path& folder, int generation, const std::string& slot) {
        SaveFiles files = make_save_files(6, generation, 2u << 10, 4u << 10, 1);
        files.push_back({"big.bin", std::string(3u << 20, static_cast<char>('a' + generation))});
        write_save_files(folder, files, slot);
    };
    fill(store.slot("A"), 1, "A");
    fill(store.slot("B"), 3, "B");
    fill(game_data, 2, "A");
    // Covers the whole temporary folder, so the slots, the game data and backups/ are compared in
    // one go, stray files included.
    const TreeSnapshot before = snapshot_tree(temp.path());
    std::string saved, ran;
    {
        // The limit holds for this block alone; the second snapshot is taken after it is lifted.
        // Run comes after the failed Save and so also meets whatever that one left behind.
        const SmallDisk::Limit limit = disk.limit();
        saved = save();
        ran = run("B");
    }
    const auto changes = tree_changes(before, snapshot_tree(temp.path()));
    row.check(!saved.empty(), "Save did not fail");
    row.check(!ran.empty(), "Run did not fail");
    row.check(changes.empty(), "changed: " + changes_text(changes));
    row.saw("Save: " + report_cell(saved, temp.path()));
    row.saw("Run: " + report_cell(ran, temp.path()));
    row.saw("changes: " + (changes.empty() ? std::string("none") : changes_text(changes)));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(BackupsFault, AKeptFileWithASecondNameOfThePlayers) {
    FaultRow row("backups", "the slot's file0 has a second name of the player's (a hard link), Save replaces it",
                 "the safety copy is kept with the old file0");
    write_file(store.slot("A") / "file0", "good old play");
    write_marker(store.slot("A"), "A");
    // Both names now lead to the same file, so writing into it in place through either name would
    // change what the other one shows.
    fs::create_hard_link(store.slot("A") / "file0", temp / "players own link");
    write_file(game_data / "file0", "new play");
    write_marker(game_data, "A");
    const std::string report = save();
    row.check(report.empty(), "Save failed: " + first_line(report));
    row.check(read_file(store.slot("A") / "file0") == "new play", "the slot does not hold the new play");
    const int copies = copies_ending(store.backups(), " A avant Save");
    // Digits sort before letters, so the copy, whose name starts with its time, comes before
    // copies.txt. Unless exactly one copy was found the path stays empty, and front() is not
    // called on a list that may be empty.
    const fs::path copy = copies == 1 ? store.backups() / entries_of(store.backups()).front() : fs::path();
    const bool kept = copies == 1 && fs::exists(copy / "file0") && read_file(copy / "file0") == "good old play";
    row.check(kept, "the old file0 is in no safety copy");
    row.saw(std::to_string(copies) + " safety copy; old file0 " + (kept ? "kept" : "lost"));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(BackupsFault, ADeletedSlotAndANewSlotOfItsName) {
    // Has to be greater than backups_kept, or no copy would be removed and the counts below would
    // prove nothing.
    constexpr int saves = 21;
    FaultRow row("backups", "slot A deleted, then a new slot A saved " + std::to_string(saves) + " times",
                 "the deleted slot's copy stays (Delete's copies count apart); each copy removed has its log line");
    write_file(store.slot("A") / "file0", "the deleted slot's play");
    write_marker(store.slot("A"), "A");
    std::string log;
    {
        const CapturedOutput output(1);
        delete_save_slot(store, "A");
        log += output.text();
    }
    // Same name as the deleted slot, so the copies of both carry "A" and differ by their ending:
    // "supprimée" for Delete, "avant Save" for Save.
    fs::create_directories(store.slot("A"));
    write_marker(store.slot("A"), "A");
    fs::create_directories(game_data);
    write_marker(game_data, "A");
    std::vector<std::string> notes;
    for (int i = 0; i < saves; ++i) {
        // Both files get a new text in each round, so every Save finds old play to keep and
        // different play to put in its place.
        write_file(store.slot("A") / "file0", "slot play " + std::to_string(i));
        write_file(game_data / "file0", "game play " + std::to_string(i));
        const CapturedOutput output(1);
        const std::string report = launcher_error_of([&] {
            // Calls save_back rather than the save() helper because the outcome's notes are
            // needed, and the helper returns only the report.
            const SaveOutcome outcome = save_back(store, game_data);
            notes.insert(notes.end(), outcome.notes.begin(), outcome.notes.end());
        });
        log += output.text();
        row.check(report.empty(), "a Save failed");
    }
    const int deleted = copies_ending(store.backups(), " A supprimée");
    // What remains after the record file and Delete's copy are taken off: 22 entries with one
    // deleted copy give 22 - 1 - 1 = 20.
    const int save_copies = static_cast<int>(entries_of(store.backups()).size()) - 1 - deleted;
    const int removals = count_of(log, "ancienne copie de sauvegarde retirée: ");
    row.check(deleted == 1, "the deleted slot's copy is gone");
    // Three counts have to agree: the Saves beyond backups_kept, the removal lines in the log and
    // the notes handed to the window. A removal missing from either report fails the row.
    row.check(removals == saves - static_cast<int>(backups_kept), "removals and their log lines differ");
    row.check(static_cast<int>(notes.size()) == removals, "a removal is not in the Save's outcome for the window");
    row.saw(std::to_string(deleted) + " copy of the deleted slot, " + std::to_string(save_copies) +
            " of the new one's Saves; " + std::to_string(removals) + " removal logged, " +
            std::to_string(notes.size()) + " in the outcome");
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(BackupsFault, PruningWithTheRecordGone) {
    FaultRow row("backups",
                 "copies.txt gone, 20 copies of A's Saves (\"<time> A avant Save\") beside a slot \"A avant Save\", "
                 "whose play Run keeps",
                 "no folder the record does not name is removed");
    // Makes the folders 04-05-00 to 04-05-19, the seconds padded to two digits as in a real time.
    // What follows the time is also the full name of the slot in play, so the name alone does not
    // tell whose copy a folder is.
    for (int second = 0; second < 20; ++second) {
        write_file(
            store.backups() /
                ("2001-02-03 04-05-" + std::string(second < 10 ? "0" : "") + std::to_string(second) + " A avant Save") /
                "file0",
            "A's old play");
    }
    write_file(game_data / "file0", "unsaved play of \"A avant Save\"");
    // Marks the game data as the play of "A avant Save", so that Run has to keep it before slot B
    // takes its place.
    write_marker(game_data, "A avant Save");
    write_file(store.slot("B") / "file0", "B play");
    const std::vector<fs::path> before = entries_of(store.backups());
    const std::string report = run("B");
    int left = 0;
    // Looks for the file inside, so a folder that was emptied but left standing counts as lost.
    for (const fs::path& name : before) left += fs::exists(store.backups() / name / "file0") ? 1 : 0;
    row.check(report.empty(), "Run failed: " + first_line(report));
    row.check(left == static_cast<int>(before.size()), "copies not in the record were removed");
    row.saw(std::to_string(left) + " of " + std::to_string(before.size()) + " unrecorded copies left; " +
            std::to_string(entries_of(store.backups()).size()) + " entries in backups/");
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(BackupsFault, ALinkPlantedUnderAnUnfinishedName) {
    FaultRow row("backups",
                 "a link in backups/ under a killed copy's name, to a folder outside whose files have second names, "
                 "once unrecorded and once in a forged record line",
                 "the next start follows neither: the folder outside and its files as they were");
    const fs::path outside = temp / "outside";
    write_file(outside / "file0", "not the launcher's");
    // With a second name the file looks like one still shared with a slot or the game data, which
    // is what could lead a repair to replace it by a copy of its own.
    fs::create_hard_link(outside / "file0", temp / "second name");
    std::error_code error;
    // Kept for the end: a file replaced by an equal copy has the same content but another
    // identity.
    const std::optional<FileIdentity> identity = file_identity(outside / "file0", error);
    // The name carries ended_process, so the link passes for the work of a launcher that is gone.
    const fs::path planted =
        store.backups() / ("2030-01-01 00-00-00 B." + std::to_string(ended_process) + ".quillmere-keeping");
    fs::create_directories(store.backups());
    fs::create_directory_symlink(outside, planted);
    const TreeSnapshot before = snapshot_tree(outside);
    // First round: the link's name is all the start has to go by. The second round adds a record
    // line that names it.
    std::string log = start_up();
    // Built as an entry of this process, then given the ended one, so that the record line is well
    // formed and only its claim about the link is false.
    UnfinishedEntry forged = unfinished_of_this_process(store, planted, outside);
    forged.process = ended_process;
    record_unfinished(store, forged);
    log += start_up();
    const auto changes = tree_changes(before, snapshot_tree(outside));
    const bool same_file = file_identity(outside / "file0", error) == identity;
    row.check(changes.empty() && same_file, "the folder outside was rewritten");
    row.check(fs::is_symlink(planted), "the link was removed or replaced");
    // The log is shown from its first "copie" on, or from its start if the word is absent, since
    // find's npos would make substr throw.
    row.saw(std::string("outside: ") + (changes.empty() && same_file ? "as it was" : "rewritten") +
            "; log: " + first_line(log.substr(log.find("copie") == std::string::npos ? 0 : log.find("copie"))));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

// A fifo that no one writes: a plain open for reading would wait for ever.
TEST_F(BackupsFault, FifosNamedAsTheLaunchersOwnFiles) {
    FaultRow row("backups", "a fifo named backups/copies.txt, then one named game.running, Save each time",
                 "Save ends either way, with a report naming the file, and the slot as it was");
    write_file(store.slot("A") / "file0", "old play");
    write_marker(store.slot("A"), "A");
    write_file(game_data / "file0", "new play");
    write_marker(game_data, "A");
    fs::create_directories(store.backups());
    for (const fs::path& fifo : {store.backups() / backup_record_name, store.running_game_record()}) {
        // An ASSERT, because without the fifo the round would test an ordinary Save and pass for
        // the wrong reason.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
        // Save gets a thread of its own so that the test can notice a hang; launch::async rules
        // out a deferred call, which would run only in get().
        std::future<std::string> saved = std::async(std::launch::async, [&] { return save(); });
        // A safety net against a hang, not a limit on the time Save may take: a writer that opens
        // and closes the fifo ends a read that waits.
        const bool ended = saved.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        if (!ended) {
            // O_NONBLOCK keeps the test itself from hanging: with no reader at the other end the
            // open fails at once instead of waiting for one.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        const std::string report = saved.get();
        row.check(ended, "Save waited on " + fifo.filename().string());
        // A Save that failed must leave the old play; one that succeeded may have replaced it.
        row.check(read_file(store.slot("A") / "file0") == "old play" || report.empty(), "the slot changed");
        row.saw(fifo.filename().string() + ": " + (report.empty() ? "saved" : report_cell(report, temp.path())));
        fs::remove(fifo);
        // Puts the slot back for the second round, since a Save that got past the first fifo has
        // stored the new play there.
        write_file(store.slot("A") / "file0", "old play");
    }
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

// The folder appears once the copy is on its way: the copies' clock runs the test's step after the
// first file's bytes are copied.
TEST_F(BackupsFault, AFolderTakesTheSafetyCopysName) {
    FaultRow row("backups", "a folder appears under the safety copy's final name during Save, then during Run",
                 "both succeed with a warning; each copy is kept under its unfinished name, and the next start "
                 "names it once the folder in its way is gone");
    write_file(store.slot("A") / "file0", "old play");
    write_file(store.slot("A") / "quillmere.ini", "old ini");
    write_marker(store.slot("A"), "A");
    write_file(game_data / "file0", "new play");
    write_file(game_data / "quillmere.ini", "new ini");
    write_marker(game_data, "A");
    write_file(store.slot("B") / "file0", "B play");
    std::vector<fs::path> in_the_way;
    std::atomic<bool> armed{false};
    const ScopedCopyClock clock(real_clock_with([&](const fs::path&) {
        // Acts once for each arming: exchange clears the flag and returns its old value in one
        // step, so a single call gets through even when files are copied on several threads.
        if (!armed.exchange(false)) return;
        for (const fs::path& name : entries_of(store.backups())) {
            if (const std::optional<UnfinishedName> unfinished = unfinished_name(name)) {
                const fs::path folder = store.backups() / unfinished->finished_name;
                // During Run the Save's copy is still unfinished and its final name already taken;
                // skipping it leaves just the new copy, so each folder is listed once.
                if (fs::exists(folder)) continue;
                // The inner folder matters: on POSIX systems a rename may replace an empty
                // directory, and the copy would then get its name after all.
                fs::create_directories(folder / "the player's");
                in_the_way.push_back(folder);
            }
        }
    }));
    std::string log;
    armed = true;
    const std::string saved = save(&log);
    // Armed afresh for Run, as the Save used up the first arming.
    armed = true;
    write_file(game_data / "file0", "unsaved play");
    const std::string ran = run("B", &log);
    row.check(saved.empty(), "Save reported as failed: " + first_line(saved));
    row.check(ran.empty(), "Run reported as failed: " + first_line(ran));
    row.check(read_file(store.slot("A") / "file0") == "new play", "the slot does not hold the new play");
    row.check(read_file(game_data / "file0") == "B play", "the game data folder does not hold slot B");
    const int warnings = count_of(log, "copie de sauvegarde gardée sous un nom inachevé");
    row.check(warnings == 2, "not one warning for each copy");
    const std::vector<std::string> unfinished = shared_or_unfinished(store.backups());
    row.saw(std::to_string(warnings) + " warnings; " + std::to_string(unfinished.size()) + " copies unfinished");

    // The next start: the player cleared the way; the launcher that made the copies has ended.
    for (const fs::path& folder : in_the_way) fs::remove_all(folder);
    // The records name this test's process, which is still running. Each is dropped as it was
    // recorded and written again under ended_process, so that the start meets work whose owner is
    // gone.
    for (UnfinishedEntry entry : recorded_unfinished(store)) {
        forget_unfinished(store, entry);
        entry.process = ended_process;
        record_unfinished(store, entry);
    }
    start_up();
    int named = 0;
    // The folders in the way held no file0, so finding one there shows that the safety copy has
    // taken its final name.
    for (const fs::path& folder : in_the_way) named += fs::exists(folder / "file0") ? 1 : 0;
    row.check(named == 2 && shared_or_unfinished(store.backups()).empty(), "the next start did not name both");
    row.saw("next start: " + std::to_string(named) + " of 2 named");
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

}  // namespace
