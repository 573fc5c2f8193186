/*
 * Clicks Run and Save in real launcher windows over a sandbox, with small shell scripts as the
 * game, and checks which slot receives the play and which clicks are refused. init builds a fresh
 * sandbox for a test and cleanup ends its games before removing it. Scripts that must stay running
 * wait for the `release` file, so the test decides when they end. Inside a test, click results and
 * file contents go into a FaultRow, which is recorded before the final verdict.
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
#include "status_line_seen.h"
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

// The launcher's own record of its game changes at any Run or Save, a refused one included.
Click click_in(const fs::path& folder, const char* text, QWidget* panel) {
    // Names that record as a change to leave out, so that an empty `changes` can stand for
    // "nothing touched" in the tests below.
    return click_in(folder, text, panel, {"/game.running"});
}

}  // namespace

// The play of the game data folder claimed by what is not its slot: another launcher folder that
// shares the game data folder, Save pressed while the game is half-way through writing, and a
// game that outlived the launcher that started it.
class SharedPlayFaultTest : public QObject, protected LauncherSandbox {
    Q_OBJECT

  private:
    fs::path release;  // the game installed as "Waiting" runs until this file exists (two minutes at most)

    // Run with `version` and `slot` through the windows of the launcher now open.
    Click run(const char* version, const char* slot) {
        // Types the names into the lists' edit fields. The widgets are those of the launcher now
        // open, so open_launcher must come before run and save.
        widjet_winmenu_versionslist->setEditText(version);
        widjet_winmenu_saveslist->setEditText(slot);
        return click_in(temp->path(), "Run", win_menu);
    }
    Click save() { return click_in(temp->path(), "Save", widjet_winmenu_saveslist->parentWidget()); }

    // A launcher folder in the sandbox with version "V", whose game writes "{label} play" into
    // file0 and ends, and slot "Save 1".
    StoreLayout make_launcher(const std::string& name, const std::string& label) {
        // The label shows whose bytes a file holds: with "X", the game writes "X play" and the
        // slot starts as "X's own slot". The game writes into the sandbox's one game data folder,
        // whichever launcher it belongs to.
        const StoreLayout made{temp->path() / name};
        make_launcher_folder(made.launcher_folder);
        write_program(made.version("V") / game_executable_name,
                      write_file_script(game_data / "file0", label + " play"));
        write_file(made.slot("Save 1") / "file0", label + "'s own slot");
        // Both launchers call their slot "Save 1", so the folder passed here is what sets their
        // markers apart.
        write_marker(made.slot("Save 1"), "Save 1", made.launcher_folder);
        fs::copy_file(fs::path(ASSET_DIR) / "start.wav", made.asset("start.wav"));
        return made;
    }

    static void write_program(const fs::path& program, const std::string& script) {
        write_file(program, "#!/bin/sh\n" + script + "\n");
        // The file must be executable for a launch to start it; owner_all replaces the permissions
        // it was created with.
        fs::permissions(program, fs::perms::owner_all);
    }

    bool wait_for_the_game_to_end() {
        // qWaitFor keeps handling events while it polls, so the open windows stay alive; it gives
        // false after 60 seconds. started_game() stands for the game started from this process, so
        // a game started by the driver has to be watched through recorded_running_game instead.
        return QTest::qWaitFor([] { return !started_game().running(); }, 60000);
    }

  private slots:
    void init() {
        make_sandbox();
        // Just the path: the file does not exist yet, so a waiting game stays in its pause until a
        // test or cleanup writes it.
        release = temp->path() / "release";
        fs::copy_file(fs::path(ASSET_DIR) / "start.wav", store.asset("start.wav"));
    }

    void cleanup() {
        // Comes first because a test that stopped early may have left a game waiting. The two
        // waits cover a game started here and one started by the driver. The sandbox goes last,
        // since a game still running would be writing into it.
        write_file(release, "");
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game of this test still runs", 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!recorded_running_game(store), "the game started by the driver still runs", 60000);
        close_launcher();
        temp.reset();
    }

    void two_launcher_folders_share_the_game_data_folder() {
        FaultRow row("concurrent",
                     "two launcher folders X and Y share the game data folder, each with a slot \"Save 1\": Run in "
                     "X, then Run in Y, then Save in X; Save in Y; Y removed, then Save in X",
                     "Save in X refused with one report naming Y's folder, nothing touched; Save in Y saves Y's "
                     "play into Y's slot; once Y is gone, Save in X takes the play into X's slot");
        const StoreLayout x = make_launcher("X", "X");
        const StoreLayout y = make_launcher("Y", "Y");
        // One launcher is open at a time, and the game has ended before its launcher closes. Y
        // runs second, so the shared folder ends up with Y's play, which X must then not claim.
        const auto launch_in = [&](const StoreLayout& launcher) {
            open_launcher(launcher.launcher_folder, "player");
            const Click launched = run("V", "Save 1");
            const bool ended = wait_for_the_game_to_end();
            close_launcher();
            return launched.errors.empty() && ended;
        };
        row.check(launch_in(x), "the Run in X failed");
        row.check(launch_in(y), "the Run in Y failed");
        // Without Y's play in the shared folder, the Save in X below would prove nothing.
        row.check(read_file(game_data / "file0") == "Y play", "Y's game did not play");

        open_launcher(x.launcher_folder, "player");
        const Click in_x = save();
        close_launcher();
        // The quoted folder is required because the slot name in the report could mean either
        // launcher's "Save 1".
        const bool named = is_one_report_line(in_x.errors) &&
                           in_x.errors.find("\"" + y.launcher_folder.string() + "\"") != std::string::npos;
        row.check(named, "Save in X: report was \"" + first_line(in_x.errors) + "\"");
        row.check(in_x.changes.empty(), "Save in X touched " + changes_text(in_x.changes));
        // Y's folder is named whole: it is where the player must go.
        row.saw_player_line(in_x.status.line, {}, "Save impossible. Cette partie est celle de la save « Save 1 »");

        open_launcher(y.launcher_folder, "player");
        const Click in_y = save();
        close_launcher();
        row.check(in_y.errors.empty() && read_file(y.slot("Save 1") / "file0") == "Y play",
                  "Save in Y: \"" + first_line(in_y.errors) + "\"");
        // Checked after both Saves: neither the refused one in X nor the one in Y may have reached
        // X's slot.
        row.check(read_file(x.slot("Save 1") / "file0") == "X's own slot", "X's slot changed");

        // Removes Y's slot along with its saved copy, so the play left in the game data folder no
        // longer has another launcher to go back to.
        fs::remove_all(y.launcher_folder);
        // Left open at the end; cleanup closes it.
        open_launcher(x.launcher_folder, "player");
        const Click after = save();
        row.check(after.errors.empty() && read_file(x.slot("Save 1") / "file0") == "Y play",
                  "Save in X once Y was gone: \"" + first_line(after.errors) + "\"");
        row.saw(std::string("Save in X ") + (named ? "refused naming Y" : "not refused as it should") + ", touching " +
                std::to_string(in_x.changes.size()) + " entries; report: " + report_cell(in_x.errors, temp->path()));
        // Recorded before QVERIFY2, which returns from the function when it fails, so that a
        // failed row is written too.
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void save_while_the_game_pauses_in_the_middle_of_a_write() {
        constexpr int rounds = 5;
        FaultRow row("concurrent",
                     "the game writes file0 in two halves with a pause between them (until released); Save "
                     "pressed in the pause, " +
                         std::to_string(rounds) + " rounds",
                     "each Save in the pause refused with one report (\"quit the game first\"), the slot untouched; "
                     "once the game ended, Save saves the whole file0");
        const fs::path file0 = game_data / "file0";
        // The first printf truncates file0 and the second appends, so during the pause the file
        // holds exactly "first half, ", and "first half, second half" once the game has ended.
        write_program(store.version("Halves") / game_executable_name,
                      "printf 'first half, ' > '" + file0.string() + "'\n" + wait_for_file_script(release) +
                          "\nprintf 'second half' >> '" + file0.string() + "'");
        open_launcher(launcher, "player");
        int refused = 0, whole = 0;
        std::string report, player_line;
        for (int round = 0; round < rounds; ++round) {
            const std::string label = "round " + std::to_string(round);
            // The previous round left this file behind, and with it the game would not pause. In
            // the first round there is nothing to remove, which is not an error.
            fs::remove(release);
            // The slot gets new bytes for the round; otherwise the whole file saved in the round
            // before would pass for this round's result.
            write_file(store.slot("A") / "file0", "A before " + label);
            write_marker(store.slot("A"), "A", launcher);
            const Click launched = run("Halves", "A");
            row.check(launched.errors.empty(), label + ": Run: \"" + first_line(launched.errors) + "\"");
            // Waits for the exact half, since from the second round on file0 already exists with
            // other bytes before the game writes. The test for existence keeps read_file from a
            // missing file.
            QVERIFY2(QTest::qWaitFor([&] { return fs::exists(file0) && read_file(file0) == "first half, "; }, 60000),
                     "the game did not write its first half");

            const Click paused = save();
            // The row shows one example, the first report and the first player line that are not
            // empty; the counts cover the other rounds.
            if (report.empty()) report = paused.errors;
            if (player_line.empty()) player_line = paused.status.line;
            // A refusal alone is not enough: a Save that reported the running game but had already
            // copied something does not count.
            const bool held_back = refused_as_running(paused) && paused.changes.empty();
            refused += held_back ? 1 : 0;
            row.check(held_back, label + ": Save in the pause: \"" + first_line(paused.errors) + "\", touched " +
                                     changes_text(paused.changes));

            write_file(release, "");
            QVERIFY2(wait_for_the_game_to_end(), "the game did not end once released");
            const Click ended = save();
            const bool saved_whole =
                ended.errors.empty() && read_file(store.slot("A") / "file0") == "first half, second half";
            whole += saved_whole ? 1 : 0;
            row.check(saved_whole, label + ": Save after the game ended: \"" + first_line(ended.errors) + "\"");
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(rounds) + " Saves in the pause refused, " +
                std::to_string(whole) + " of " + std::to_string(rounds) +
                " Saves after the end saved the whole file; report: " + report_cell(report, temp->path()));
        row.saw_player_line(player_line, temp->path(),
                            "Save impossible. Quillmere tourne encore : quittez le jeu avant de sauvegarder.");
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // The launcher that started the game is a process of its own, which ends while the game plays;
    // the windows of this test are the launcher started again in the same folder.
    void the_game_outlives_the_launcher_that_started_it() {
        FaultRow row("concurrent",
                     "Run S, the launcher closed while the game plays, the launcher started again in the same "
                     "folder: Run T and Save while the first game runs, then again once it ended",
                     "Run and Save refused, each with one report and nothing touched, no second game; once the "
                     "game ended, Save saves its play into S and Run T starts the game");
        // Each start adds a line naming the save it found.
        const fs::path starts = temp->path() / "starts";
        // The line is written before the wait and reads file0 as the launch left it, so it tells
        // which slot was loaded: "started on S before" for the first game. The play is written
        // after the release.
        write_program(store.version("Waiting") / game_executable_name,
                      "echo \"started on $(cat '" + (game_data / "file0").string() + "')\" >> '" + starts.string() +
                          "'\n" + wait_for_file_script(release) + "\n" +
                          write_file_script(game_data / "file0", "S played"));
        for (const char* slot : {"S", "T"}) {
            write_file(store.slot(slot) / "file0", std::string(slot) + " before");
            write_marker(store.slot(slot), slot, launcher);
        }
        QProcess first_launcher;
        // The driver exits as soon as the launch is done, so waiting for it shows that the
        // launcher is gone while its game plays on.
        first_launcher.start(RUN_AND_QUIT_DRIVER, {QString::fromStdString(launcher.string()),
                                                   QString::fromStdString(game_data.string()), "Waiting", "S"});
        QVERIFY2(first_launcher.waitForFinished(60000), "the first launcher did not end");
        QVERIFY2(first_launcher.exitCode() == 0, first_launcher.readAllStandardError().constData());
        // The driver may exit before the script has run its first line, so the test waits for that
        // line's file before it clicks anything.
        QVERIFY2(QTest::qWaitFor([&] { return fs::exists(starts); }, 60000), "the game did not start");

        open_launcher(launcher, "player");
        const Click run_t = run("Waiting", "T");
        // This window did not start the game, so the refusal has to come from what the first
        // launcher left in the folder.
        row.check(refused_as_running(run_t) && run_t.changes.empty(),
                  "Run T: \"" + first_line(run_t.errors) + "\", touched " + changes_text(run_t.changes));
        const Click save_s = save();
        row.saw_player_line(run_t.status.line, temp->path(), "Run impossible. Quillmere tourne encore");
        row.saw_player_line(save_s.status.line, temp->path(), "Save impossible. Quillmere tourne encore");
        row.check(refused_as_running(save_s) && save_s.changes.empty(),
                  "Save: \"" + first_line(save_s.errors) + "\", touched " + changes_text(save_s.changes));

        write_file(release, "");
        // Waits on the record in the launcher folder, because this process did not start the game
        // and started_game() would not show it.
        QVERIFY2(QTest::qWaitFor([&] { return !recorded_running_game(store); }, 60000),
                 "the game did not end once released");
        // Saved before Run T, whose launch puts T's own files into the game data folder, where S's
        // play still lies.
        const Click saved = save();
        row.check(saved.errors.empty() && read_file(store.slot("S") / "file0") == "S played",
                  "Save once the game ended: \"" + first_line(saved.errors) + "\"");
        // `release` still exists, so this second game does not pause and ends by itself.
        const Click launched = run("Waiting", "T");
        QVERIFY2(wait_for_the_game_to_end(), "the second game did not end");
        const std::vector<std::string> games = split_lines(read_file(starts));
        // Two lines are expected, one for each game that may start. A third would mean that the
        // refused Run had started a game after all, and the last line shows that the second game
        // found T's files.
        row.check(launched.errors.empty() && games.size() == 2 && games.back() == "started on T before",
                  "Run T once the game ended: \"" + first_line(launched.errors) + "\"");
        row.check(games.size() == 2,
                  "games started: " + std::to_string(games.size()) + " (one, then one after it ended)");
        row.saw("while the first game ran, Run " + std::string(refused_as_running(run_t) ? "refused" : "not refused") +
                " and Save " + (refused_as_running(save_s) ? "refused" : "not refused") + "; " +
                std::to_string(games.size()) +
                " games started in all; report: " + report_cell(run_t.errors, temp->path()));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }
};

int main(int argc, char** argv) {
    // Must exist before any widget is made. qExec gives the number of failed tests, which becomes
    // the exit code.
    QApplication application(argc, argv);
    SharedPlayFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "shared_play_fault_test.moc"
