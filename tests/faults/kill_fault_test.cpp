#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "fault_rows.h"
#include "private_mounts.h"
#include "save_files.h"
#include "save_under_test.h"
#include "small_disk.h"
#include "store/backups.h"
#include "store/copy_clock.h"
#include "store/folder_ops.h"
#include "store/interrupted_backups.h"
#include "store/layout.h"
#include "store/marker.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

// POSIX leaves this declaration to the program; posix_spawn gets it below so that the driver runs
// with the test's own environment.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// KillDuringSave also spells this name inside the path "launcher/saves/big" that it allows to
// change, so the two must be changed together.
constexpr const char* slot_name = "big";

struct DriverRun {
    bool killed = false;  // ended by a SIGKILL, ours or its own at a named moment
    int exit_code = 0;
    Clock::duration ran_for{};
    std::string report;  // what the driver said once its action ended: its copies and steps
};

// Starts the driver with `arguments` and, unless `kill_after` is negative, kills it that long
// after it said it started its action; with a `stop_at` moment the driver kills itself there.
// Every wait is bounded by the driver's own end or the kill.
DriverRun run_driver(std::vector<std::string> arguments, Clock::duration kill_after, const std::string& stop_at = {}) {
    if (!stop_at.empty()) {
        arguments.push_back("--stop-at");
        arguments.push_back(stop_at);
    }
    int started_pipe[2];
    if (pipe2(started_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, started_pipe[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(ACTION_KILL_DRIVER)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, ACTION_KILL_DRIVER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(started_pipe[1]);
    if (spawned != 0) {
        close(started_pipe[0]);
        throw std::runtime_error("could not start " ACTION_KILL_DRIVER);
    }
    char byte = 0;
    const bool started = read(started_pipe[0], &byte, 1) == 1;  // EOF if the driver died before
    const Clock::time_point start = Clock::now();
    if (started && kill_after >= Clock::duration::zero()) {
        std::this_thread::sleep_for(kill_after);
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    DriverRun run;
    run.ran_for = Clock::now() - start;
    char text[4096];
    for (ssize_t got; (got = read(started_pipe[0], text, sizeof text)) > 0;)
        run.report.append(text, static_cast<std::size_t>(got));
    close(started_pipe[0]);
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Cuts to tenths of a millisecond without rounding: 12,345 microseconds give 123 tenths, shown as
// "12.3 ms".
std::string milliseconds_text(Clock::duration duration) {
    const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(duration).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

// One series of kills: `prepare(run)` sets the folders up for run number `run` and gives the
// driver's arguments; two uncut runs measure how long the action takes, then each run is killed at
// a moment drawn over that time and `check` looks at what it left. A run that ends before its kill
// is checked all the same and shortens the spread, until `kills` kills have landed mid-action;
// three times as many runs at most. Then one run stops at each of the named `moments` (see
// action_kill_driver.cpp), which no draw can be relied on to hit: before the first file is in
// place, mid-copy, before the marker, before and after the record, once the action is done. Where
// the random runs leave the folders in states of their own, `before_named(run)` puts them back
// first, so that the run passes every moment.
struct KillSeries {
    std::function<std::vector<std::string>(int run)> prepare;
    std::function<void(const DriverRun&)> check;
    int kills;
    std::vector<std::string> moments;
    std::function<void(int run)> before_named = [](int) {};

    Clock::duration whole{};
    unsigned seed = 0;
    int runs = 0;
    int killed = 0;
    std::vector<std::string> missed{};  // moments whose run ended without stopping there

    // Returns whether both uncut runs worked.
    bool run() {
        for (int uncut = 0; uncut < 2; ++uncut) {
            const DriverRun measured = run_driver(prepare(runs++), Clock::duration(-1));
            if (measured.exit_code != 0) return false;
            whole = std::max(whole, measured.ran_for);
        }
        std::random_device seed_source;
        seed = seed_source();
        std::mt19937 random(seed);
        Clock::duration spread = whole;
        for (int cut = 0; killed < kills && cut < 3 * kills; ++cut) {
            std::uniform_int_distribution<long long> moment(
                0, std::chrono::duration_cast<std::chrono::microseconds>(spread).count());
            const DriverRun cut_run = run_driver(prepare(runs++), std::chrono::microseconds(moment(random)));
            if (cut_run.killed) {
                ++killed;
            } else {
                spread = std::min(spread, cut_run.ran_for);
            }
            check(cut_run);
        }
        for (const std::string& moment : moments) {
            before_named(runs);
            const DriverRun stopped = run_driver(prepare(runs++), Clock::duration(-1), moment);
            if (!stopped.killed) missed.push_back(moment + " (" + first_line(stopped.report) + ")");
            check(stopped);
        }
        return true;
    }

    std::string text(const char* action) const {
        return "one whole " + std::string(action) + " takes " + milliseconds_text(whole) +
               "; kill moments drawn over it (seed " + std::to_string(seed) + "); " + std::to_string(killed) +
               " kills landed mid-" + action + " in " + std::to_string(runs - 2 - moments.size()) + " runs; " +
               std::to_string(moments.size() - missed.size()) + " of " + std::to_string(moments.size()) +
               " kills at named moments landed";
    }

    // For the row: every named moment was hit.
    std::string missed_text() const {
        std::string text = "named moments never reached:";
        for (const std::string& moment : missed) text += " \"" + moment + "\"";
        return text;
    }
};

// The named moments every action passes, and those of the actions that keep a safety copy as
// they go (Run and Save): the first copy, one mid-copy, and the steps of store/copy_clock.h.
std::vector<std::string> copy_moments(std::size_t files) {
    return {"copy:1", "copy:" + std::to_string(files / 2), std::string(step_backup_named),
            std::string(step_backup_recorded)};
}

std::vector<std::string> delete_moments(std::size_t files) {
    std::vector<std::string> moments = copy_moments(files);
    moments.emplace_back(step_slot_copied);
    moments.emplace_back(step_slot_set_aside);
    return moments;
}

// `marker_replaced`: whether the action writes the marker, last; a Save leaves a marker alone
// whose bytes it would not change.
std::vector<std::string> keeping_moments(std::size_t files, bool marker_replaced) {
    std::vector<std::string> moments = copy_moments(files);
    for (const std::string_view step : {step_action_done, step_safety_copy_whole, step_safety_copy_named})
        moments.emplace_back(step);
    if (marker_replaced) moments.push_back("copy-of:" + std::string(marker_file_name));
    return moments;
}

// The bytes every file of `names` has in `folder` now (a missing one has none), to tell what an
// action replaced.
SaveFiles files_now(const fs::path& folder, const SaveFiles& names) {
    // Only the listed names are looked up, so other files in the folder, such as the marker, are
    // not part of the result.
    SaveFiles now;
    for (const SaveFile& file : names) {
        if (fs::exists(folder / file.name)) now.push_back({file.name, read_file(folder / file.name)});
    }
    return now;
}

// What a launcher started after a kill does first, its log aside.
void next_start(const StoreLayout& store) {
    // Keeps a duplicate of whatever descriptor 1 is at this point, which may itself be /dev/null
    // when the caller has silenced its output, and puts that same one back at the end.
    const int log = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    finish_interrupted_backups(store);
    // Has to come before the descriptor is restored: text still held in the stdio buffer would
    // otherwise come out on the real output later.
    fflush(stdout);
    dup2(log, 1);
    close(log);
}

class KillFault : public testing::Test {
  protected:
    void SetUp() override { make_launcher_folder(store.launcher_folder); }

    // What a finished start must not leave: entries of backups/ unfinished or sharing storage, and
    // any folder of saves/ besides the slot.
    std::vector<std::string> left_unfinished() const {
        std::vector<std::string> left = shared_or_unfinished(store.backups());
        for (const std::string& name : list_folders(store.saves())) {
            if (name != slot_name) left.push_back("saves/" + name);
        }
        return left;
    }

    TempFolder temp;
    // Built from `temp`, so it must stay declared after it; members are initialised in the order
    // of their declaration.
    StoreLayout store{temp / "launcher"};
};

// Two generations of a large slot's files, in two game data folders whose markers both name the
// slot; each Save of the loop copies the other one, so every slot file must read as one of them,
// and what it replaced must be in the Save's safety copy once the next start finished it.
TEST_F(KillFault, KillDuringSave) {
    const SaveFiles generations[2] = {make_save_files(240, 1, 4u << 10, 192u << 10, 6),
                                      make_save_files(240, 2, 4u << 10, 192u << 10, 6)};
    const fs::path game_data[2] = {temp / "game-1", temp / "game-2"};
    std::uintmax_t slot_bytes = 0;
    for (const SaveFile& file : generations[0]) slot_bytes += file.bytes.size();
    for (int g = 0; g < 2; ++g) write_save_files(game_data[g], generations[g], slot_name);
    write_save_files(store.slot(slot_name), generations[0], slot_name);
    const TreeSnapshot before = snapshot_tree(temp.path());

    const std::string what = "SIGKILL at random moments of a Save of a large slot (240 files, " +
                             std::to_string(slot_bytes >> 20) +
                             " MiB), 50 times, and at each of its named steps, from the first copy to the "
                             "safety copy named";
    FaultRow whole_files("process", what,
                         "after every kill each slot file is whole, old or new, never truncated; the marker reads; "
                         "nothing outside the slot and backups/; a Save after the last kill completes");
    FaultRow kept("process", what + ", then the next start",
                  "every slot file the Save replaced is in its safety copy \"avant Save\", finished: no kept "
                  "file shares storage with the slot, no copy left unfinished");
    int mixed = 0, torn = 0, left_temporaries = 0, unreadable_markers = 0, lost = 0, shared = 0, with_copy = 0;
    std::vector<std::string> torn_names, lost_names, shared_names;
    SaveFiles slot_before;
    KillSeries series{
        .prepare =
            [&](int run) {
                // Each run's copy alone in backups/, to be checked on its own.
                fs::remove_all(store.backups());
                slot_before = files_now(store.slot(slot_name), generations[0]);
                return std::vector<std::string>{"save", store.launcher_folder.string(), game_data[run % 2].string()};
            },
        .check =
            [&](const DriverRun&) {
                const int source = (series.runs - 1) % 2;
                const SlotCensus census =
                    take_census(store.slot(slot_name), generations[1 - source], generations[source]);
                mixed += census.new_files > 0 && census.old_files > 0 ? 1 : 0;
                torn += census.torn;
                left_temporaries += census.partials > 0 ? 1 : 0;
                torn_names.insert(torn_names.end(), census.torn_names.begin(), census.torn_names.end());
                const std::string marker_failure = launcher_error_of([&] {
                    if (read_marker_name(store.slot(slot_name)) != slot_name) throw LauncherError("read", "", "wrong");
                });
                unreadable_markers += marker_failure.empty() ? 0 : 1;

                next_start(store);
                with_copy += fs::exists(store.backups()) ? 1 : 0;
                const std::vector<std::string> gone = files_lost(store.slot(slot_name), store.backups(), slot_before);
                lost += static_cast<int>(gone.size());
                lost_names.insert(lost_names.end(), gone.begin(), gone.end());
                const std::vector<std::string> still = shared_or_unfinished(store.backups());
                shared += static_cast<int>(still.size());
                shared_names.insert(shared_names.end(), still.begin(), still.end());
            },
        .kills = 50,
        // Both generations' markers name the slot with the same bytes.
        .moments = keeping_moments(generations[0].size(), false),
        // The slot as one whole generation, the other one's: every file of it is kept, then replaced.
        .before_named =
            [&](int run) {
                fs::remove_all(store.slot(slot_name));
                write_save_files(store.slot(slot_name), generations[1 - run % 2], slot_name);
            }};
    ASSERT_TRUE(series.run()) << "an uncut Save failed";

    whole_files.saw(series.text("Save") + "; " + std::to_string(mixed) + " left a slot of old and new files");
    whole_files.saw(std::to_string(torn) + " torn files, " + std::to_string(unreadable_markers) +
                    " unreadable markers, " + std::to_string(left_temporaries) + " runs left temporaries");
    whole_files.check(torn == 0, "torn files: " + changes_text(torn_names));
    whole_files.check(unreadable_markers == 0, "the marker did not read after a kill");
    whole_files.check(series.killed == series.kills, "fewer kills than wanted landed during the Save");
    whole_files.check(series.missed.empty(), series.missed_text());
    const auto outside =
        changes_outside(before, snapshot_tree(temp.path()), {"launcher/saves/big", "launcher/backups"});
    whole_files.check(outside.empty(), "written outside the slot and backups/: " + changes_text(outside));

    kept.saw(series.text("Save") + "; " + std::to_string(with_copy) + " runs left a safety copy; " +
             std::to_string(lost) + " replaced files missing from it, " + std::to_string(shared) +
             " kept files shared or unfinished after the next start");
    kept.check(lost == 0, "replaced slot files lost: " + changes_text(lost_names));
    kept.check(shared == 0, "kept files shared or unfinished: " + changes_text(shared_names));

    const DriverRun last =
        run_driver({"save", store.launcher_folder.string(), game_data[1].string()}, Clock::duration(-1));
    const SlotCensus final_census = take_census(store.slot(slot_name), generations[0], generations[1]);
    whole_files.check(last.exit_code == 0 && final_census.new_files == static_cast<int>(generations[1].size()) &&
                          final_census.partials == 0,
                      "the Save after the kills did not complete: " + final_census.text());
    whole_files.saw("Save after the last kill: " + final_census.text());
    whole_files.record();
    kept.record();
    EXPECT_TRUE(whole_files.held()) << whole_files.seen();
    EXPECT_TRUE(kept.held()) << kept.seen();
}

// The play of slot B, saved, in the game data folder; Run of slot A killed, then the next start
// and Save: a Run cut short must leave no marker for Save to follow into either slot.
TEST_F(KillFault, KillDuringRunThenSave) {
    const SaveFiles previous = make_save_files(240, 1, 4u << 10, 192u << 10, 6);
    const SaveFiles launched = make_save_files(240, 2, 4u << 10, 192u << 10, 6);
    const fs::path game_data = temp / "game";
    write_save_files(store.slot("B"), previous, "B");
    write_save_files(store.slot("A"), launched, "A");
    // As this launcher writes them, so that a Save of the same play leaves them as they are.
    for (const char* slot : {"A", "B"}) write_marker(store.slot(slot), slot, store.launcher_folder);
    write_file(store.version("V") / game_executable_name, "#!/bin/sh\nexit 0\n");
    fs::permissions(store.version("V") / game_executable_name, fs::perms::owner_all);
    const TreeSnapshot slots = snapshot_tree(store.saves());

    const std::string what =
        "SIGKILL at random moments of a Run of slot A (240 files) over the saved play of slot B, and at each of its "
        "named steps";
    FaultRow both_slots("process", what + ", then Save",
                        "Save copies nothing or the whole of A into A: slots A and B byte for byte as they were");
    FaultRow kept("process", what + ", then the next start",
                  "no kept file shares storage with the game data folder, no copy left unfinished; the play "
                  "of B in the game data folder or in backups/");
    int saved = 0, nothing_saved = 0, failed_saves = 0, slots_changed = 0, lost = 0, shared = 0;
    std::vector<std::string> changes, lost_names, shared_names;
    KillSeries series{
        .prepare =
            [&](int) {
                fs::remove_all(store.backups());
                fs::remove_all(game_data);
                write_save_files(game_data, previous, "B");
                write_marker(game_data, "B", store.launcher_folder);
                return std::vector<std::string>{"run", store.launcher_folder.string(), game_data.string(), "A"};
            },
        .check =
            [&](const DriverRun&) {
                next_start(store);
                const std::vector<std::string> still = shared_or_unfinished(store.backups());
                shared += static_cast<int>(still.size());
                shared_names.insert(shared_names.end(), still.begin(), still.end());
                const std::vector<std::string> gone = files_lost(game_data, store.backups(), previous);
                lost += static_cast<int>(gone.size());
                lost_names.insert(lost_names.end(), gone.begin(), gone.end());

                SaveOutcome outcome;
                const std::string failure = launcher_error_of([&] { outcome = save_back(store, game_data); });
                failed_saves += failure.empty() ? 0 : 1;
                saved += failure.empty() && outcome.saved() ? 1 : 0;
                nothing_saved += failure.empty() && !outcome.saved() ? 1 : 0;
                const std::vector<std::string> changed = tree_changes(slots, snapshot_tree(store.saves()));
                slots_changed += changed.empty() ? 0 : 1;
                changes.insert(changes.end(), changed.begin(), changed.end());
            },
        .kills = 30,
        .moments = keeping_moments(launched.size(), true)};
    {
        // Save's log lines, of every run, would bury the table.
        const int log = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        const bool uncut_runs_worked = series.run();
        fflush(stdout);
        dup2(log, 1);
        close(log);
        ASSERT_TRUE(uncut_runs_worked) << "an uncut Run failed";
    }
    both_slots.saw(series.text("Run") + "; then Save: " + std::to_string(saved) + " saved into A, " +
                   std::to_string(nothing_saved) + " saved nothing (no marker), " + std::to_string(failed_saves) +
                   " failed; " + std::to_string(slots_changed) + " left a slot changed");
    both_slots.check(series.killed == series.kills, "fewer kills than wanted landed during the Run");
    both_slots.check(series.missed.empty(), series.missed_text());
    both_slots.check(slots_changed == 0, "a slot changed: " + changes_text(changes));
    both_slots.check(failed_saves == 0, "a Save failed");
    kept.saw(series.text("Run") + "; after the next start " + std::to_string(shared) +
             " kept files shared or unfinished, " + std::to_string(lost) + " files of B's play lost");
    kept.check(shared == 0, "kept files shared or unfinished: " + changes_text(shared_names));
    kept.check(lost == 0, "B's play lost: " + changes_text(lost_names));
    both_slots.record();
    kept.record();
    EXPECT_TRUE(both_slots.held()) << both_slots.seen();
    EXPECT_TRUE(kept.held()) << kept.seen();
}

// Delete moves a slot into "backups" on another disk: a copy, then the slot taken out of "saves".
TEST_F(KillFault, KillDuringDeleteAcrossDisks) {
    SmallDisk other_disk(store.backups(), 256u << 20, 0);
    FaultRow row("process",
                 "SIGKILL at random moments of a Delete of a slot (120 files) into backups/ on another disk "
                 "(" +
                     other_disk.method() + ") and at each of its named steps, then the next start",
                 "the slot whole in saves/ or in backups/, never lost, never half in either; nothing unfinished");
    if (!other_disk.is_tmpfs()) {
        row.skip("another disk needs a tmpfs, and this process may not mount: " + why_no_mounting());
        row.record();
        GTEST_SKIP() << row.seen();
    }
    const SaveFiles slot_files = make_save_files(120, 1, 4u << 10, 64u << 10, 4);
    int in_saves = 0, in_backups = 0, in_both = 0, lost = 0, halves = 0, unfinished = 0;
    std::vector<std::string> problems;
    const auto copies = [&] {
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(store.backups())) {
            if (entry.is_directory()) found.push_back(entry.path());
        }
        return found;
    };
    KillSeries series{
        .prepare =
            [&](int) {
                for (const fs::directory_entry& entry : fs::directory_iterator(store.backups()))
                    fs::remove_all(entry.path());
                fs::remove_all(store.slot(slot_name));
                write_save_files(store.slot(slot_name), slot_files, slot_name);
                // Played an hour ago: the copy need not wait for the files to keep still, and the
                // kills spread over the copy and the removal.
                const auto played = fs::file_time_type::clock::now() - std::chrono::hours(1);
                for (const fs::directory_entry& entry : fs::recursive_directory_iterator(store.slot(slot_name)))
                    fs::last_write_time(entry.path(), played);
                return std::vector<std::string>{"delete", store.launcher_folder.string(), (temp / "game").string(),
                                                slot_name};
            },
        .check =
            [&](const DriverRun&) {
                next_start(store);
                const bool whole_in_saves =
                    fs::exists(store.slot(slot_name)) && files_lost(store.slot(slot_name), {}, slot_files).empty();
                const std::vector<fs::path> in_backups_now = copies();
                const bool whole_in_backups =
                    in_backups_now.size() == 1 && files_lost(in_backups_now[0], {}, slot_files).empty();
                const bool half = (fs::exists(store.slot(slot_name)) && !whole_in_saves) ||
                                  (!in_backups_now.empty() && !whole_in_backups) || in_backups_now.size() > 1;
                in_saves += whole_in_saves && !whole_in_backups ? 1 : 0;
                in_backups += whole_in_backups && !whole_in_saves ? 1 : 0;
                in_both += whole_in_saves && whole_in_backups ? 1 : 0;
                lost += !whole_in_saves && !whole_in_backups ? 1 : 0;
                halves += half ? 1 : 0;
                const std::vector<std::string> left = left_unfinished();
                unfinished += static_cast<int>(left.size());
                problems.insert(problems.end(), left.begin(), left.end());
            },
        .kills = 20,
        .moments = delete_moments(slot_files.size())};
    ASSERT_TRUE(series.run()) << "an uncut Delete failed";
    row.saw(series.text("Delete") + "; afterwards the slot whole in saves/ only " + std::to_string(in_saves) +
            " times, in backups/ only " + std::to_string(in_backups) + ", in both " + std::to_string(in_both) + "; " +
            std::to_string(lost) + " lost, " + std::to_string(halves) + " half copies, " + std::to_string(unfinished) +
            " unfinished entries");
    row.check(series.killed == series.kills, "fewer kills than wanted landed during the Delete");
    row.check(series.missed.empty(), series.missed_text());
    row.check(lost == 0, "the slot was lost");
    row.check(halves == 0, "half a slot was left");
    row.check(unfinished == 0, "left unfinished: " + changes_text(problems));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

// A restore swaps a slot for one built whole beside it: a kill anywhere leaves, once the next start
// has finished, the slot as it was or as restored, never some files of each.
TEST_F(KillFault, KillDuringRestoreThenStartUp) {
    const SaveFiles old_files = make_save_files(120, 1, 4u << 10, 64u << 10, 4);
    const SaveFiles restored_files = make_save_files(120, 2, 4u << 10, 64u << 10, 4);
    FaultRow row("process",
                 "SIGKILL at random moments of a restore of a Save's copy (120 files) over its slot, and at each "
                 "of its named steps, then the next start",
                 "the slot whole, as it was or as restored, never mixed; nothing unfinished left in saves/ or "
                 "backups/");
    int as_before = 0, as_restored = 0, mixed = 0, unfinished = 0;
    std::vector<std::string> problems;
    const auto played_an_hour_ago = [](const fs::path& folder) {
        const auto played = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            fs::last_write_time(entry.path(), played);
    };
    KillSeries series{.prepare =
                          [&](int) {
                              fs::remove_all(store.backups());
                              fs::remove_all(store.saves());
                              fs::create_directories(store.saves());
                              write_save_files(store.slot(slot_name), old_files, slot_name);
                              const fs::path copy =
                                  reserve_backup(store, slot_name, BackupKind::save, std::chrono::system_clock::now());
                              write_save_files(copy, restored_files, slot_name);
                              // Old files: the copies need not wait for them to keep still.
                              played_an_hour_ago(store.slot(slot_name));
                              played_an_hour_ago(copy);
                              return std::vector<std::string>{"restore", store.launcher_folder.string(),
                                                              (temp / "game").string(), copy.filename().string()};
                          },
                      .check =
                          [&](const DriverRun&) {
                              next_start(store);
                              const SlotCensus census = take_census(store.slot(slot_name), old_files, restored_files);
                              const int files = static_cast<int>(old_files.size());
                              if (census.old_files == files && census.torn == 0) {
                                  ++as_before;
                              } else if (census.new_files == files && census.torn == 0) {
                                  ++as_restored;
                              } else {
                                  ++mixed;
                                  problems.push_back(census.text());
                              }
                              const std::vector<std::string> left = left_unfinished();
                              unfinished += static_cast<int>(left.size());
                              problems.insert(problems.end(), left.begin(), left.end());
                          },
                      .kills = 20,
                      .moments = {"copy:1", "copy:" + std::to_string(old_files.size() + old_files.size() / 2),
                                  std::string(step_restore_half_built), std::string(step_restore_built),
                                  std::string(step_backup_recorded), std::string(step_restore_slot_kept)}};
    ASSERT_TRUE(series.run()) << "an uncut restore failed";
    row.saw(series.text("restore") + "; afterwards the slot as before " + std::to_string(as_before) +
            " times, as restored " + std::to_string(as_restored) + ", mixed " + std::to_string(mixed) + "; " +
            std::to_string(unfinished) + " unfinished entries");
    row.check(series.killed == series.kills, "fewer kills than wanted landed during the restore");
    row.check(series.missed.empty(), series.missed_text());
    row.check(mixed == 0, "a slot mixed old and restored files: " + changes_text(problems));
    row.check(unfinished == 0, "left unfinished: " + changes_text(problems));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

}  // namespace
