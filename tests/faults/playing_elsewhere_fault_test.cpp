/*
 * Presses the launcher's Run, Save and Delete buttons against plays that its own window knows
 * nothing of, and checks what each click reports and which files it changes. Shell scripts stand
 * in for the games and hold until a release file appears, so the test decides when a play is over.
 * The usual path is to build folders, start a script, open the launcher, click while the script
 * waits, write the release file, wait for the end and click again. Results gather in a FaultRow
 * that is recorded before its verdict is asserted, while a failed set-up step stops the test at
 * once.
 */
#include <QApplication>
#include <QProcess>
#include <QtTest>
#include <memory>

#include "button_click.h"
#include "fault_rows.h"
#include "launcher_sandbox.h"
#include "slots/running_game.h"
#include "slots/slot_fixture.h"
#include "slots/ui/slot_buttons.h"
#include "store/layout.h"
#include "store/marker.h"
#include "store/ui/drop_down_lists.h"
#include "support/background_actions.h"
#include "support/captured_output.h"
#include "support/open_launcher.h"
#include "support/report_lines.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// Refused as running, with nothing touched.
bool refused_untouched(const Click& click) { return refused_as_running(click) && click.changes.empty(); }

// Joins the two things refused_untouched looks at, the report and the changed files, so a failed
// check shows which of them was off.
std::string click_text(const Click& click) {
    return "\"" + first_line(click.errors) + "\", touched " + changes_text(click.changes);
}

// The file has to exist before its mode can be set. fs::permissions replaces the whole mode by
// default, so the owner gets read, write and execute, and nobody else gets anything.
void write_program(const fs::path& program, const std::string& script) {
    write_file(program, "#!/bin/sh\n" + script + "\n");
    fs::permissions(program, fs::perms::owner_all);
}

}  // namespace

// A game the launcher of this folder did not start, or did not start from here: the game of
// another launcher folder on the same game data folder, one started from the desktop, a program
// holding the save open, and a launcher folder moved away while its play is in the game data
// folder. Run, Save and Delete must leave the play and the files under the game alone.
class PlayingElsewhereFaultTest : public QObject, protected LauncherSandbox {
    Q_OBJECT

  private:
    fs::path release;  // the waiting games run until this file exists (10 s at most)
    fs::path starts;   // each waiting game adds a line here, naming the file0 it found, when it starts
    // Owns the processes of start_from_the_desktop until cleanup has waited for them. Destroying a
    // QProcess that still runs kills its program, so the vector must not be cleared earlier. Games
    // started through a launcher are not in here.
    std::vector<std::unique_ptr<QProcess>> programs;

    // Clicks `text` in `panel`, watching the sandbox but the files the games write themselves and
    // the record of a game that has ended, which goes at any Run or Save, a refused one included.
    Click click(const char* text, QWidget* panel) {
        // " starts" corresponds to the log "game starts" that init names, which a waiting game may
        // append to during a click. The release file is not on this list, so tests write or remove
        // it between clicks.
        return click_in(temp->path(), text, panel, {"game.running", " starts"});
    }
    Click run(const std::string& version, const std::string& slot) {
        widjet_winmenu_versionslist->setEditText(QString::fromStdString(version));
        widjet_winmenu_saveslist->setEditText(QString::fromStdString(slot));
        return click("Run", win_menu);
    }
    // Sets neither list, so their texts are still what an earlier call or the opening of the
    // launcher left there.
    Click save() { return click("Save", widjet_winmenu_saveslist->parentWidget()); }
    // Both lists have a button with the text "Delete" beside them, so the panel passed to click
    // decides which one is pressed: here the parent of the version list, in delete_slot that of
    // the slot list.
    Click delete_version(const std::string& version) {
        widjet_winmenu_versionslist->setEditText(QString::fromStdString(version));
        return click("Delete", widjet_winmenu_versionslist->parentWidget());
    }
    Click delete_slot(const std::string& slot) {
        widjet_winmenu_saveslist->setEditText(QString::fromStdString(slot));
        return click("Delete", widjet_winmenu_saveslist->parentWidget());
    }

    // A launcher folder at `folder` with slot "Save 1" and the version "Waiting", whose game notes
    // its start, waits for the release and then writes "{label} played" into file0.
    StoreLayout make_launcher(const fs::path& folder, const std::string& label) {
        const StoreLayout made{folder};
        make_launcher_folder(made.launcher_folder);
        write_program(made.version("Waiting") / game_executable_name, waiting_game_script(label + " played"));
        // The label makes every folder's save recognisable. With the label "Y", a game that finds
        // this slot's file0 in the game data folder logs "started on Y's own slot".
        write_file(made.slot("Save 1") / "file0", label + "'s own slot");
        write_marker(made.slot("Save 1"), "Save 1", made.launcher_folder);
        // init has already put start.wav into the fixture's own launcher folder, and copy_file
        // would throw on the existing file when a test calls this helper for that folder.
        fs::copy_file(fs::path(ASSET_DIR) / "start.wav", made.asset("start.wav"), fs::copy_options::overwrite_existing);
        return made;
    }

    // The log line is written before the wait, so once the log exists the game is up and holding.
    // If file0 is missing, cat's error is dropped and the line is just "started on ". The paths
    // stand in single quotes because the log's name has a space.
    std::string waiting_game_script(const std::string& played) const {
        const fs::path file0 = game_data / "file0";
        return "echo \"started on $(cat '" + file0.string() + "' 2>/dev/null)\" >> '" + starts.string() + "'\n" +
               wait_for_file_script(release) + "\n" + write_file_script(file0, played);
    }

    // The launch of `launcher`'s Run button in a launcher of its own that ends at once, leaving the
    // game running: the game is no game of the windows of this test.
    bool launch_and_quit(const StoreLayout& launcher, const std::string& version, const std::string& slot) {
        // The driver's end alone does not prove that the game runs, hence the second wait for the
        // log. That wait only means something if the log did not exist before the call, so a test
        // that launches more than once must remove it in between.
        QProcess driver;
        driver.start(RUN_AND_QUIT_DRIVER, {QString::fromStdString(launcher.launcher_folder.string()),
                                           QString::fromStdString(game_data.string()), QString::fromStdString(version),
                                           QString::fromStdString(slot)});
        return driver.waitForFinished(10000) && driver.exitCode() == 0 &&
               QTest::qWaitFor([&] { return fs::exists(starts); }, 10000);
    }

    // `program` started as from the desktop: no launcher knows of it.
    QProcess* start_from_the_desktop(const fs::path& program) {
        // Returns without waiting for the start; callers watch for a file the program writes.
        // Because the vector holds pointers, the returned address stays good when more programs
        // are added.
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->start(QString::fromStdString(program.string()), {});
        return programs.back().get();
    }

    bool wait_for_the_games_to_end(const StoreLayout& launcher) {
        return QTest::qWaitFor(
            [&] {
                // qWaitFor handles events between its tries, which is how a QProcess learns that
                // its program has ended and changes its state.
                for (const auto& program : programs) {
                    if (program->state() != QProcess::NotRunning) return false;
                }
                // A game launched by the driver is no child of this process, so the records of the
                // launcher folder and of the game data folder are what show its end.
                return !started_game().running() && !recorded_running_game(launcher) && !recorded_game_on(game_data);
            },
            10000);
    }

  private slots:
    // The sandbox comes first because the other paths lie in it. release and starts are only named
    // here, not created: the existence of either file is a signal.
    void init() {
        make_sandbox();
        release = temp->path() / "release";
        starts = temp->path() / "game starts";
        fs::copy_file(fs::path(ASSET_DIR) / "start.wav", store.asset("start.wav"));
    }

    void cleanup() {
        // Comes first so that scripts still waiting go on at once. Qt Test also calls cleanup
        // after a failed test, which may have stopped before its own release.
        write_file(release, "");
        for (const auto& program : programs) program->waitForFinished(10000);
        programs.clear();
        QTRY_VERIFY2(!started_game().running(), "the game of this test still runs");
        QTRY_VERIFY2(!recorded_game_on(game_data), "a game started by a driver still runs");
        close_launcher();
        temp.reset();
    }

    void the_game_of_another_launcher_folder_plays() {
        FaultRow row("concurrent",
                     "two launcher folders X and Y share the game data folder; X's game plays (X's launcher has "
                     "ended): Run and Save in Y",
                     "Run and Save in Y each refused with one report (\"still running\"), nothing touched, no second "
                     "game; once X's game ended, Run in Y starts the game on Y's slot");
        const StoreLayout x = make_launcher(temp->path() / "X", "X");
        const StoreLayout y = make_launcher(temp->path() / "Y", "Y");
        QVERIFY2(launch_and_quit(x, "Waiting", "Save 1"), "X's game did not start");

        open_launcher(y.launcher_folder, "player");
        const Click run_in_y = run("Waiting", "Save 1");
        row.check(refused_untouched(run_in_y), "Run in Y: " + click_text(run_in_y));
        const Click save_in_y = save();
        row.check(refused_untouched(save_in_y), "Save in Y: " + click_text(save_in_y));

        write_file(release, "");
        QVERIFY2(wait_for_the_games_to_end(x), "X's game did not end once released");
        // With the file gone, Y's game will wait as X's did, until cleanup writes the file again.
        fs::remove(release);
        const Click after = run("Waiting", "Save 1");
        // X's game wrote the first line and Y's should write the second. If the refused Run had
        // started a game after all, the log would hold a third line and the check for exactly two
        // below would fail.
        QVERIFY2(QTest::qWaitFor([&] { return split_lines(read_file(starts)).size() >= 2; }, 10000),
                 "Y's game did not start");
        const std::vector<std::string> games = split_lines(read_file(starts));
        // X's game left "X played" in file0, so a last line of "started on Y's own slot" shows
        // that Run put Y's save in place before the game started.
        row.check(after.errors.empty() && games.size() == 2 && games.back() == "started on Y's own slot",
                  "Run in Y once X's game ended: \"" + first_line(after.errors) + "\", the game " + games.back());
        row.saw(std::string("while X's game played, Run in Y ") +
                (refused_untouched(run_in_y) ? "refused" : "not refused") + " and Save in Y " +
                (refused_untouched(save_in_y) ? "refused" : "not refused") + "; " + std::to_string(games.size()) +
                " games started in all; report: " + report_cell(run_in_y.errors, temp->path()));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // The game writes its save in two halves with a pause between them, in which Save and Run are
    // pressed; the games are started from the desktop, so no launcher knows of them.
    void a_game_the_launcher_did_not_start_writes_in_pauses() {
        constexpr int rounds = 3;
        FaultRow row("concurrent",
                     "a game not started by a launcher writes file0 in two halves with a pause between them: "
                     "QUILLMERE.exe started from the desktop (no file open in the pause), and another program "
                     "holding file0 open; Save and Run pressed in the pause, " +
                         std::to_string(rounds) + " rounds each",
                     "each Save and Run in the pause refused with one report (\"quit the game first\"), nothing "
                     "touched; once the game ended, Save saves the whole file0");
        const fs::path file0 = game_data / "file0";
        // The first printf truncates file0 and the second appends. Neither ends in a newline, so
        // the whole file reads "first half, second half". The shell closes file0 after each
        // printf.
        const std::string first_half = "printf 'first half, ' > '" + file0.string() + "'\n";
        const std::string second_half = "\nprintf 'second half' >> '" + file0.string() + "'";
        write_program(store.version("Desk") / game_executable_name,
                      first_half + wait_for_file_script(release) + second_half);
        const fs::path holder = temp->path() / "save editor";
        // exec opens file0 on descriptor 3 and the shell keeps it open until it exits, so the
        // file's text in the pause is the same as with the other program, but a process holds it.
        write_program(holder, "exec 3> '" + file0.string() + "'\nprintf 'first half, ' >&3\n" +
                                  wait_for_file_script(release) + "\nprintf 'second half' >&3");
        struct Case {
            const char* label;
            fs::path program;
        };
        const Case cases[] = {{"QUILLMERE.exe from the desktop", store.version("Desk") / game_executable_name},
                              {"a program holding file0 open", holder}};
        fs::create_directories(game_data);
        open_launcher(launcher, "player");
        int refused = 0, presses = 0, whole = 0;
        std::string report;
        for (const Case& c : cases) {
            for (int round = 0; round < rounds; ++round) {
                const std::string label = std::string(c.label) + ", round " + std::to_string(round);
                // The round before left the release file behind, and with it there would be no
                // pause. Removing a file that is not there, as in the first round, is no error.
                fs::remove(release);
                // The text differs in each round, so a whole save left in the slot by the round
                // before cannot pass for this round's.
                write_file(store.slot("A") / "file0", "A before " + label);
                write_marker(store.slot("A"), "A", launcher);
                // No Run has prepared the game data folder, so it is marked by hand as holding the
                // play of slot A.
                write_marker(game_data, "A", launcher);
                QProcess* game = start_from_the_desktop(c.program);
                // From the second round on, file0 already exists with both halves in it, so its
                // existence proves nothing. The exact text "first half, " appears only once the
                // new program has truncated the file and written.
                QVERIFY2(
                    QTest::qWaitFor([&] { return fs::exists(file0) && read_file(file0) == "first half, "; }, 10000),
                    "the game did not write its first half");
                // Both clicks are made, Save and then Run, before the loop body sees the first
                // result. Two programs, three rounds and two clicks give 12 presses in all.
                for (const Click& pressed : {save(), run("Desk", "A")}) {
                    ++presses;
                    if (report.empty()) report = pressed.errors;
                    refused += refused_untouched(pressed) ? 1 : 0;
                    row.check(refused_untouched(pressed), label + ": " + click_text(pressed));
                }
                write_file(release, "");
                QVERIFY2(game->waitForFinished(10000), "the game did not end once released");
                const Click ended = save();
                const bool saved_whole =
                    ended.errors.empty() && read_file(store.slot("A") / "file0") == "first half, second half";
                whole += saved_whole ? 1 : 0;
                row.check(saved_whole, label + ": Save after the game ended: \"" + first_line(ended.errors) + "\"");
            }
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(presses) + " Saves and Runs in the pause refused, " +
                std::to_string(whole) + " of " + std::to_string(2 * rounds) +
                " Saves after the end saved the whole file; report: " + report_cell(report, temp->path()));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void a_launcher_folder_moved_away_and_made_again() {
        FaultRow row("concurrent",
                     "Run and play in launcher folder X; X moved away, a new X made at its old path with a slot of "
                     "the same name; Save in the new X, then Save in the moved one",
                     "Save in the new X refused with one report, nothing touched; Save in the moved folder saves the "
                     "play into its own slot");
        const fs::path old_path = temp->path() / "X";
        const fs::path moved_path = temp->path() / "X moved";
        make_launcher(old_path, "X");
        open_launcher(old_path, "player");
        // Released before it starts, so this game plays through without a pause.
        write_file(release, "");
        const Click launched = run("Waiting", "Save 1");
        QVERIFY2(launched.errors.empty(), launched.errors.c_str());
        QVERIFY2(QTest::qWaitFor([] { return !started_game().running(); }, 10000), "the game did not end");
        close_launcher();
        // Asserted rather than checked in the row: without X's play lying in the game data folder,
        // the two Saves below would show nothing.
        QVERIFY(read_file(game_data / "file0") == "X played");

        fs::rename(old_path, moved_path);
        // Path and slot name are the same as before the move. Only the label differs, so the new
        // slot's file0 reads "new X's own slot" and any overwriting by "X played" shows.
        const StoreLayout made_again = make_launcher(old_path, "new X");
        open_launcher(old_path, "player");
        const Click in_new = save();
        close_launcher();
        // No game runs any more, so this asks for a single report line instead of the report of a
        // running game.
        row.check(is_one_report_line(in_new.errors) && in_new.changes.empty(),
                  "Save in the new X: " + click_text(in_new));
        row.check(read_file(made_again.slot("Save 1") / "file0") == "new X's own slot", "the new X's slot changed");

        open_launcher(moved_path, "player");
        const Click in_moved = save();
        // Before this Save the moved slot still held "X's own slot", so finding "X played" proves
        // that the play arrived. The layout is built anew because the paths follow the folder.
        row.check(in_moved.errors.empty() && read_file(StoreLayout{moved_path}.slot("Save 1") / "file0") == "X played",
                  "Save in the moved folder: \"" + first_line(in_moved.errors) + "\"");
        row.saw(std::string("Save in the new X ") + (in_new.changes.empty() ? "touched nothing" : "touched files") +
                ", Save in the moved one " + (in_moved.errors.empty() ? "saved" : "failed") +
                "; report: " + report_cell(in_new.errors, temp->path()));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void delete_what_the_game_plays() {
        FaultRow row("concurrent",
                     "Delete of the version the game runs from and of the slot it plays, while the game plays: "
                     "started by a launcher that has ended since, and started from the desktop",
                     "each such Delete refused with one report, nothing touched; Delete of another slot works; once "
                     "the game ended, Delete of its version works");
        struct Case {
            const char* label;
            bool from_the_desktop;
        };
        int refused = 0, presses = 0;
        std::string report;
        for (const Case c : {Case{"started by a launcher", false}, Case{"started from the desktop", true}}) {
            make_launcher(launcher, "here");
            write_file(store.slot("Other") / "file0", "other");
            if (c.from_the_desktop) {
                fs::create_directories(game_data);
                // Stands in for what a Run would have left: the folder exists and is marked as the
                // play of "Save 1". There is no file0 yet, which the waiting game tolerates.
                write_marker(game_data, "Save 1", launcher);
                start_from_the_desktop(store.version("Waiting") / game_executable_name);
                QVERIFY2(QTest::qWaitFor([&] { return fs::exists(starts); }, 10000), "the game did not start");
            } else {
                QVERIFY2(launch_and_quit(store, "Waiting", "Save 1"), "the game did not start");
            }
            open_launcher(launcher, "player");
            // Both Deletes are done before either is judged, so over the two cases there are 4
            // presses. The launcher was opened after the game had started.
            for (const Click& pressed : {delete_version("Waiting"), delete_slot("Save 1")}) {
                ++presses;
                const bool held_back = is_one_report_line(pressed.errors) && pressed.changes.empty() &&
                                       pressed.errors.find("quit the game first") != std::string::npos;
                refused += held_back ? 1 : 0;
                if (report.empty()) report = pressed.errors;
                row.check(held_back, std::string(c.label) + ": " + click_text(pressed));
            }
            // The counter-test: a launcher that refused every Delete during a play would pass the
            // checks above but fail here.
            const Click other = delete_slot("Other");
            row.check(other.errors.empty() && !fs::exists(store.slot("Other")),
                      std::string(c.label) + ": Delete of another slot: \"" + first_line(other.errors) + "\"");
            write_file(release, "");
            QVERIFY2(wait_for_the_games_to_end(store), "the game did not end once released");
            const Click after = delete_version("Waiting");
            row.check(after.errors.empty() && !fs::exists(store.version("Waiting")),
                      std::string(c.label) + ": Delete once the game ended: \"" + first_line(after.errors) + "\"");
            close_launcher();
            fs::remove_all(launcher);
            fs::remove_all(game_data);
            // A release file left over would let the next game run straight through, and a log
            // left over would end the wait for its start before it had started.
            fs::remove(release);
            fs::remove(starts);
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(presses) +
                " Deletes of what the game plays refused; report: " + report_cell(report, temp->path()));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }
};

// The buttons and lists are widgets, so a QApplication must exist before the test object is made
// and run. The result of qExec becomes the exit code, which is 0 when no test failed.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    PlayingElsewhereFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "playing_elsewhere_fault_test.moc"
