#include <QApplication>
#include <QProcess>
#include <QtTest>
#include <chrono>
#include <memory>

#include "fault_rows.h"
#include "launcher_sandbox.h"
#include "shell/second_start.h"
#include "slots/slot_fixture.h"
#include "slots/ui/slot_buttons.h"
#include "status_line_seen.h"
#include "store/game_data_folder.h"
#include "store/layout.h"
#include "store/marker.h"
#include "store/ui/drop_down_lists.h"
#include "support/background_actions.h"
#include "support/captured_output.h"
#include "support/copy_clocks.h"
#include "support/copy_gate.h"
#include "support/file_locks.h"
#include "support/file_rewriter.h"
#include "support/local_socket.h"
#include "support/open_launcher.h"
#include "support/report_lines.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"
#include "toolkit/background_action.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"

namespace fs = std::filesystem;

namespace {

// What one click did: the report and the log lines it wrote.
struct Click {
    // Text taken from descriptor 2; empty means that the action reported nothing.
    std::string errors;
    // Standard output without QtTest's own lines, so an empty string means the launcher logged
    // nothing.
    std::string log;
    // Read after the background action has ended, so it holds the closing line of the action and
    // not a progress line.
    StatusLineSeen status;
};

// Runs `action`, waits for the background work it started, then gathers both streams and the
// status line. It returns only once that work has ended, so it can't be used for an action that
// the test itself must release later.
template <class Action>
Click captured(Action action) {
    // Both captures last until the function returns, so whatever the action writes while
    // finish_background_action() waits is caught as well.
    const CapturedOutput error_stream(2);
    const CapturedOutput log_stream(1);
    action();
    // Must come before the streams are read: a press returns while its copy may still be going on,
    // and a report written late would be missed.
    finish_background_action();
    Click click{error_stream.text(), {}, status_line_seen()};
    // QtTest writes the toolkit's own warnings (no sound device here) on standard output too.
    for (const std::string& line : split_lines(log_stream.text())) {
        // Rebuilds the log line by line, each ended by a newline. A log made up of toolkit lines
        // alone comes out empty, which the empty-log check in run_again_while_the_game_runs()
        // relies on.
        if (!line.starts_with("QWARN") && !line.starts_with("QDEBUG")) click.log += line + "\n";
    }
    return click;
}

}  // namespace

// The launcher used alongside something else that writes the same files: the game writing its
// save during Save, the game still running at the next Run, a second launcher in the same folder.
class ConcurrentUseFaultTest : public QObject, protected LauncherSandbox {
    Q_OBJECT

  private:
    fs::path release;  // the game installed as "Waiting" runs until this file exists (two minutes at most)
    fs::path starts;   // it adds a line here each time it starts

    // Returns once the button's handlers have run; a copy started by them may still be under way.
    // Callers wait through captured() or finish_background_action().
    void press(const char* text) { find_button(win_menu, text)->click(); }

  private slots:
    // QtTest runs this before each test slot. The sandbox comes first because the paths below are
    // built from its members, and the window opens last, when the game and the sound file are
    // already in place.
    void init() {
        make_sandbox();
        release = temp->path() / "release";
        starts = temp->path() / "starts";
        const fs::path game = store.version("Waiting") / game_executable_name;
        // The script adds its line to `starts` before it begins to wait, so that line shows that
        // the game is up. It then polls for `release` 6000 times at 0.02 s, which makes the limit
        // of 120 s and ends the script even if nothing releases it. The single quotes keep paths
        // with spaces in one piece.
        write_file(game, "#!/bin/sh\necho started >> '" + starts.string() + "'\nfor i in $(seq 6000); do [ -e '" +
                             release.string() + "' ] && exit 0; sleep 0.02; done\n");
        // The script is started as a program, so it needs the execute permission as well as its
        // contents.
        fs::permissions(game, fs::perms::owner_all);
        fs::copy_file(fs::path(ASSET_DIR) / "start.wav", launcher / "start.wav");
        open_launcher(launcher, "player");
    }

    // QtTest runs this after each test slot, also after one that returned early from a failed
    // check. Releasing the game comes first, so a game left running by such a test ends; the
    // folder goes last, because the script polls a path inside it.
    void cleanup() {
        write_file(release, "");
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game of this test still runs", 60000);
        close_launcher();
        temp.reset();
    }

    // The game is a real writer, and Save copies on the real clock; where the row needs the copy
    // to have seen the game write, the copy's hooks make that an event rather than a matter of
    // timing: after each copy of file0's bytes Save waits for the game to write once more, and in
    // the rounds where the game stops, it stops (at the end of a whole save) at Save's first wait
    // or copy.
    void save_while_the_game_writes_a_file() {
        // Must be even: even rounds never stop the game and odd ones do, and the texts and totals
        // below count rounds / 2 of each, here 3 and 3.
        constexpr int rounds = 6;
        // 1 << 20 is 1048576 bytes, so one save by the game takes 16 writes of 64 KiB, and a copy
        // can easily fall between two of them.
        constexpr std::size_t size = 1u << 20;
        FaultRow row("concurrent",
                     "the game rewrites file0 (1 MiB in place, 64 KiB at a time) during Save: " +
                         std::to_string(rounds / 2) + " Saves while it never stops, " + std::to_string(rounds / 2) +
                         " while it stops once Save first waited for it or copied it",
                     "file0 in the slot is always one whole save, never a mix; while the game never stops, Save "
                     "reports file0 as changing (one report line) and leaves the slot exactly as it was; once it "
                     "stopped, Save succeeds with its last save and the other files");
        int torn = 0, reported = 0, whole_new = 0;
        std::string report;
        for (int round = 0; round < rounds; ++round) {
            const bool never_stops = round % 2 == 0;
            // The slot starts with generation 0 and the game data with generation 1, renewed each
            // round. The generation found in the slot afterwards therefore tells an untouched slot
            // (0) from a saved one.
            write_file(store.slot("A") / "file0", generation_bytes(0, size));
            write_marker(store.slot("A"), "A");
            write_file(game_data / "file0", generation_bytes(1, size));
            // The text names the round, so a slot that took this Save can be told from one still
            // holding an earlier round's settings.
            write_file(game_data / "quillmere.ini", "round " + std::to_string(round));
            write_marker(game_data, "A");
            const fs::path slot_ini = store.slot("A") / "quillmere.ini";
            // "(none)" stands for a missing file, so a Save that should leave the slot alone but
            // creates the file is noticed too.
            const std::string ini_before = fs::exists(slot_ini) ? read_file(slot_ini) : "(none)";

            Click click;
            // Lives outside the block because the rewriter it is read from is gone when the slot
            // is checked.
            int last_generation = 0;
            {
                FileRewriter game(game_data / "file0", size);
                // Does nothing in the rounds where the game goes on. In the others it lets one
                // more write happen before stopping, so the game's final save is newer than what
                // Save had read until then.
                const auto game_stops = [&game, never_stops] {
                    if (never_stops) return;
                    game.wait_for_write();
                    game.stop();
                };
                // Declared after `game`, so it is destroyed first and its hooks, which refer to
                // the rewriter, don't outlive it.
                const ScopedCopyClock clock(real_clock_with(
                    [&game, game_stops](const fs::path& source) {
                        // Other files pass straight through, since the rewriter touches file0
                        // alone. For file0 the wait guarantees a write between the copy and
                        // whatever Save does next, so the change doesn't depend on how fast the
                        // machine is.
                        if (source.filename() != "file0") return;
                        game.wait_for_write();
                        game_stops();
                    },
                    game_stops));
                click = captured([this] { press("Save"); });
                // Ends the game in the rounds where no hook did. It must precede the next line, or
                // the generation could move on after being read.
                game.stop();
                last_generation = game.last_generation();
            }
            // A negative result means that the file mixes several saves; the torn count below is
            // built on that.
            const int kept = whole_generation(store.slot("A") / "file0");
            const bool named =
                is_one_report_line(click.errors) && click.errors.find("file0\" (kept changing") != std::string::npos;
            torn += kept < 0 ? 1 : 0;
            const std::string ini_after = fs::exists(slot_ini) ? read_file(slot_ini) : "(none)";
            // quillmere.ini doesn't change during the Save, so finding it unchanged in the slot
            // after a refusal shows that the slot was left alone as a whole, not just file0. For
            // example, round 2 expects the "round 1" left by the Save before it, while round 3
            // expects "round 3".
            row.check(ini_after == (never_stops ? ini_before : "round " + std::to_string(round)),
                      "round " + std::to_string(round) + ": quillmere.ini is \"" + ini_after + "\"");
            if (never_stops) {
                reported += named ? 1 : 0;
                // Keeps the first non-empty report, as a sample for the recorded row.
                if (report.empty()) report = click.errors;
                row.check(named,
                          "round " + std::to_string(round) + ": report was \"" + first_line(click.errors) + "\"");
                row.check(kept == 0, "round " + std::to_string(round) + ": the slot's old file0 was not kept");
            } else {
                // Being whole isn't enough here: the slot must hold the very last save the game
                // finished, and Save must have reported nothing.
                whole_new += click.errors.empty() && kept == last_generation ? 1 : 0;
                row.check(click.errors.empty() && kept == last_generation,
                          "round " + std::to_string(round) + ": " +
                              (click.errors.empty() ? "the slot holds another save than the last"
                                                    : "report \"" + first_line(click.errors) + "\""));
            }
        }
        // When all goes well this reads "0 torn; 3 of 3 Saves reported file0 and kept the old one;
        // 3 of 3 saved the last save whole".
        row.saw(std::to_string(torn) + " torn; " + std::to_string(reported) + " of " + std::to_string(rounds / 2) +
                " Saves reported file0 and kept the old one; " + std::to_string(whole_new) + " of " +
                std::to_string(rounds / 2) + " saved the last save whole");
        row.saw("report: " + report_cell(report, temp->path()));
        row.check(torn == 0, "a torn file0 in the slot");
        // Recorded before QVERIFY2, which returns from the test on failure and would leave a
        // failed row out.
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void run_again_while_the_game_runs() {
        FaultRow row("concurrent",
                     "Run double-clicked, then Run again while the game (a stand-in that runs until released) "
                     "has saved part of its play",
                     "one game started; each further Run refused with one report line, no log line, nothing "
                     "touched; Save refused meanwhile too; Run works again once the game has ended");
        // The slot and the game data hold different texts, so a later look at the slot's file0
        // shows whether anything was copied over it.
        write_file(store.slot("A") / "file0", "A play");
        write_marker(store.slot("A"), "A");
        write_file(game_data / "file0", "earlier play");
        update_version_list();
        widjet_winmenu_versionslist->setEditText("Waiting");
        widjet_winmenu_saveslist->setEditText("A");
        QAbstractButton* run = find_button(win_menu, "Run");

        // Two clicks in a row, as a double click gives them.
        const Click double_click = captured([run] {
            QTest::mouseClick(run, Qt::LeftButton);
            QTest::mouseClick(run, Qt::LeftButton);
        });
        // Waits for the script's own line, since the Run may have ended before the shell got as
        // far as writing it. The steps below need a game that is really running.
        QTRY_VERIFY2_WITH_TIMEOUT(fs::exists(starts), double_click.errors.c_str(), 60000);
        // The second click comes while the first Run still copies (refused in the status line), or
        // once its game runs (refused with a report); one game starts either way.
        const bool second_refused =
            double_click.errors.empty() ||
            (is_one_report_line(double_click.errors) && double_click.errors.find("still running") != std::string::npos);
        row.check(second_refused, "double click: report was \"" + first_line(double_click.errors) + "\"");
        // Play written while the game runs: a further Run that prepared the game data again would
        // overwrite it and show up among the touched entries.
        write_file(game_data / "file0", "mid-game play");
        write_file(game_data / "quillmere.ini", "mid-game settings");

        // Taken after the two writes above so that they don't count as touched. It covers the
        // whole sandbox folder, including `starts`, where a second game would add its line.
        const TreeSnapshot before = snapshot_tree(temp->path());
        const Click again = captured([this] { press("Run"); });
        const std::vector<std::string> touched = tree_changes(before, snapshot_tree(temp->path()));
        row.check(is_one_report_line(again.errors), "Run again: report was \"" + first_line(again.errors) + "\"");
        row.check(again.log.empty(), "Run again logged \"" + first_line(again.log) + "\"");
        row.check(touched.empty(), "Run again touched " + changes_text(touched));
        row.saw_player_line(again.status.line, temp->path(),
                            "Run impossible. Quillmere tourne encore : quittez le jeu avant de lancer une partie.");
        row.check(again.status.whole, "Run again: the player's line shows cut");

        const Click saved = captured([this] { press("Save"); });
        // The report alone wouldn't prove that nothing was copied. The game data holds "mid-game
        // play" by now, so "A play" still in the slot shows that Save stopped before writing
        // file0.
        const bool save_refused = is_one_report_line(saved.errors) &&
                                  saved.errors.find("still running") != std::string::npos &&
                                  read_file(store.slot("A") / "file0") == "A play";
        row.check(save_refused, "Save while the game runs: \"" + first_line(saved.errors) + "\"");
        row.saw_player_line(saved.status.line, temp->path(),
                            "Save impossible. Quillmere tourne encore : quittez le jeu avant de sauvegarder.");

        // The game must be seen to end before the next press, or that Run would be refused like
        // the one before.
        write_file(release, "");
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end once released", 60000);
        const Click after = captured([this] { press("Run"); });
        // `release` still exists, so the second game writes its line and leaves at its first poll.
        // The file then holds exactly two lines, one for each game.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(starts) == "started\nstarted\n", 60000);
        row.check(after.errors.empty(), "Run after the game ended: \"" + first_line(after.errors) + "\"");

        const std::size_t games = split_lines(read_file(starts)).size();
        row.saw("the double click started " + std::string(games == 2 ? "one game" : "more than one game") +
                "; Run again touched " + std::to_string(touched.size()) + " entries; Save meanwhile " +
                (save_refused ? "refused" : "not refused") + "; report: " + report_cell(again.errors, temp->path()));
        row.check(games == 2, "games started: " + std::to_string(games) + " (one by the double click, one after)");
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // Save held at its fifth file through the copy's hook, so the presses come while it copies.
    void every_button_pressed_while_save_copies() {
        FaultRow row("concurrent",
                     "Save, Delete, Rename and Run pressed, and a timer due, while Save copies 40 files (held at the "
                     "fifth)",
                     "the timer fires; each press is refused in the status line (\"Save est encore en cours : ...\"), "
                     "with no report and nothing touched; once released, Save ends with its last log line and line");
        // The marker file and the 39 files f0 to f38 make up the 40 that Save copies.
        std::map<std::string, std::string> files{{"Quillmere_Launcher.ini", marker_text("A", launcher)}};
        for (int i = 0; i < 39; ++i) files["play/f" + std::to_string(i)] = "play " + std::to_string(i);
        SlotFixture::fill(game_data, files);
        fs::create_directories(store.slot("A"));
        fs::create_directories(store.slot("B"));
        // Lets four calls of pass() through and holds the fifth.
        CopyGate gate(4);
        VirtualCopyClock clock;
        // Blocks the thread that copies, while the test's own thread goes on pressing buttons.
        // `gate` is declared before `clock`, so it outlives the hook that refers to it.
        clock.after_copy = [&gate](const fs::path&) { gate.pass(); };

        Click click;
        bool timer_fired = false;
        int refused = 0;
        std::vector<std::string> touched;
        {
            // Captured by hand here: captured() would wait for Save to end, and Save can't end
            // until the gate is released further down.
            const CapturedOutput error_stream(2);
            const CapturedOutput log_stream(1);
            press("Save");
            QVERIFY2(QTest::qWaitFor([&gate] { return gate.held(); }, 60000), "Save never reached its fifth file");
            // Due at the next turn of the event loop, so it fires only if the copy leaves the
            // window's thread free to handle events.
            QTimer::singleShot(0, [&timer_fired] { timer_fired = true; });
            // A bounded wait: a timer that never fires is what the row reports.
            timer_fired = QTest::qWaitFor([&timer_fired] { return timer_fired; }, 10000);
            // Save stands still at the gate, so its first files are already in this snapshot and a
            // later difference comes from the presses.
            const TreeSnapshot before = snapshot_tree(temp->path());
            for (const char* pressed : {"Save", "Delete", "Rename", "Run"}) {
                // Both fields are set again before each press, so each finds an existing version
                // and slot to act on. A press that got through would have something to change.
                widjet_winmenu_versionslist->setEditText("Waiting");
                widjet_winmenu_saveslist->setEditText("B");
                press(pressed);
                // Read straight after the press, with no wait: the refusal has to be on the line
                // by the time the click returns.
                const bool said = status_line_text().startsWith("Save est encore en cours : ");
                refused += said ? 1 : 0;
                row.check(said, std::string(pressed) + ": the line was \"" + status_line_text().toStdString() + "\"");
            }
            touched = tree_changes(before, snapshot_tree(temp->path()));
            // Shows that Save was still under way during all four presses; without this the
            // refusals would prove nothing.
            row.check(background_action_running(), "Save had ended before it was released");
            // Must come before the wait on the next line, which would otherwise wait for a copy
            // that is still held.
            gate.release();
            finish_background_action();
            click = Click{error_stream.text(), log_stream.text_without_toolkit_lines(), status_line_seen()};
        }
        const std::vector<std::string> lines = split_lines(click.log);
        row.check(timer_fired, "the timer did not fire while Save copied");
        row.check(touched.empty(), "the refused presses touched " + changes_text(touched));
        row.check(click.errors.empty(), "report: \"" + first_line(click.errors) + "\"");
        // The slots field reads "B" by now, yet the Save under way must end in A, the slot it
        // began with. The empty check guards back(), which needs at least one line.
        row.check(!lines.empty() && lines.back() == "sauvegarde dans LOCAL QUILLMERE (A)",
                  "Save's last log line was \"" + (lines.empty() ? "" : lines.back()) + "\"");
        row.check(status_line_text() == "Sauvegardé dans la save \"A\"",
                  "the line at the end: \"" + status_line_text().toStdString() + "\"");
        // Covers the files copied before the hold as well as those after it, so a Save upset by
        // the presses would show here.
        row.check(folder_files(store.slot("A")) == folder_files(game_data), "slot A is not the game data folder");
        row.saw("timer " + std::string(timer_fired ? "fired" : "did not fire") + "; " + std::to_string(refused) +
                " of 4 presses refused; " + std::to_string(touched.size()) +
                " entries touched meanwhile; Save ended "
                "with \"" +
                (lines.empty() ? "" : lines.back()) + "\"");
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // The real program, started twice in one launcher folder.
    void a_second_launcher_in_the_same_folder() {
        // Works on two real processes instead of this test's window; what the second does is
        // judged by its exit status and its two output streams.
        FaultRow row("concurrent", "a second launcher started in the launcher folder of a running one",
                     "the second brings the first one's window forward and ends at once with exit status 0, before "
                     "any window of its own; its one log line says so; the first goes on");
        fs::copy_file(fs::path(ASSET_DIR) / "loading.png", launcher / "loading.png");
        // Each launcher takes the folder's lock itself; the windows of this test hold none.
        QProcess first, second;
        // Both get the same working directory, which is what makes the second a start in the first
        // one's folder.
        for (QProcess* program : {&first, &second}) {
            program->setProgram(LAUNCHER_EXECUTABLE);
            program->setWorkingDirectory(QString::fromStdString(launcher.string()));
        }
        first.start();
        QVERIFY(first.waitForStarted(60000));
        // The second may start only once the first holds the lock and listens on its socket.
        // Started sooner, it could take the lock itself or find nobody to answer.
        QTRY_VERIFY2_WITH_TIMEOUT(holds_flock(first.processId()), "the first launcher took the folder lock", 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(accepts_connections(launcher_socket_address(launcher)),
                                  "the first launcher listens for a second start", 60000);
        const auto started = std::chrono::steady_clock::now();
        second.start();
        // Only a safety net: its one log line, not a time, shows it ended before any window of its own.
        const bool ended = second.waitForFinished(60000);
        // Goes into the recorded row only; no check depends on how long the second took.
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        const std::string errors = second.readAllStandardError().toStdString();
        const std::string log = second.readAllStandardOutput().toStdString();
        std::string report;
        for (const std::string& line : split_lines(errors)) {
            // Counts only lines with the program's own prefix as reports, so other text on
            // standard error doesn't fail the row. The last such line is kept.
            if (line.starts_with("quillmere-launcher: ")) report = line;
        }
        // Its event loop answers once more: raising its window for the second did not end it.
        const bool first_goes_on = bring_first_launcher_forward(launcher);
        // The exit code means something only after a normal exit, so that is tested first.
        row.check(ended && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0,
                  "the second did not end with status 0");
        row.check(report.empty(), "the second reported \"" + report + "\"");
        // Compares the whole output, so any further line fails the check as well as a wrong one.
        row.check(log == "Quillmere Launcher tourne déjà dans ce dossier : sa fenêtre passe au premier plan\n",
                  "the second logged \"" + log + "\"");
        row.check(first_goes_on, "the first launcher ended");
        row.saw("the second ended after " + std::to_string(took.count()) + " ms with status " +
                std::to_string(second.exitCode()) + "; the first " + (first_goes_on ? "goes on" : "ended") +
                "; the second's last log line: " + (split_lines(log).empty() ? "" : split_lines(log).back()));
        // Reached even when a check above failed, since row.check() doesn't leave the test as
        // QVERIFY does. The first has to be killed because it goes on by design, and only after it
        // was asked whether it still answers.
        first.kill();
        first.waitForFinished(60000);
        // True only if the second outlasted the wait above.
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished(60000);
        }
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }
};

// The application object must exist before any widget is made. qExec() returns the number of
// failed tests, so the exit status is zero only if none failed.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ConcurrentUseFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "concurrent_use_fault_test.moc"
