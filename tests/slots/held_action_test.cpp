/*
 * Runs the launcher's real window under Qt Test while a Save is stopped part-way. Before a test,
 * init builds a temporary store and a game data folder and hooks a CopyGate into the copy clock,
 * so the background copy stops until the gate is released. The tests press Save, wait for the gate
 * to hold and check what the window does meanwhile; two of them then release it and compare log
 * and slot. cleanup opens the gate before waiting for the action, then takes down window, clock,
 * gate and fixture in that order.
 */
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <future>

#include "shell/second_start.h"
#include "slot_fixture.h"
#include "store/game_data_folder.h"
#include "store/marker.h"
#include "support/background_actions.h"
#include "support/captured_output.h"
#include "support/copy_clocks.h"
#include "support/copy_gate.h"
#include "support/open_launcher.h"
#include "support/runtime_folder.h"
#include "support/windows.h"
#include "toolkit/program_values.h"
#include "toolkit/shutdown.h"
#include "toolkit/status_line.h"

namespace fs = std::filesystem;

namespace {

// Together with the marker these make the 21 files that the expected status line gives as its
// total, so a change here must reach that text too.
constexpr int game_files = 20;

QString accessible_name(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(QAccessible::Name) : QString();
}

}  // namespace

// Save through the real main window with its copy held at a file: the window goes on answering,
// every button refuses with a line, a second start comes forward, closing waits; once released,
// Save ends as it always did.
class HeldActionTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<SlotFixture> fixture_;
    std::unique_ptr<VirtualCopyClock> clock_;
    std::unique_ptr<CopyGate> gate_;
    fs::path game_data_;

    QAbstractButton* save_button() const { return find_button(widjet_winmenu_saveslist->parentWidget(), "Save"); }

    // Presses Save and waits until its copy is held.
    void start_held_save() {
        save_button()->click();
        QVERIFY2(QTest::qWaitFor([this] { return gate_->held(); }, 60000), "the copy never reached the held file");
    }

    // The lines a complete Save into slot A prints, in order. init leaves that slot folder empty,
    // hence the line about no save to delete.
    std::vector<std::string> save_log_lines() const {
        const fs::path marker = game_data_ / marker_file_name;
        return {"Dossier LOCAL QUILLMERE: " + game_data_.string(),
                "les Save du Launcher se trouve a " + fixture_->store.saves().string(),
                "recherche du nom de la save dans le fichier Quillmere_Launcher.ini",
                "Fichier .ini ouvert :" + marker.string(),
                "sauvegarde la save de LOCAL QUILLMERE au Laucher",
                "Supresion de tous les fichiers LOCAL QUILLMERE",
                "no save found to be deleted",
                "copie",
                "sauvegarde dans LOCAL QUILLMERE (A)"};
    }

  private slots:
    void initTestCase() { ensure_runtime_folder(); }

    void init() {
#ifdef _WIN32
        QSKIP("the game data folder lies on drive E:, which slot_windows_test looks after");
#else
        fixture_ = std::make_unique<SlotFixture>();
        // Set before game_data_folder is called, so that a lookup through the Wine prefix ends in
        // the fixture's temporary folder and not in the user's own.
        setenv("WINEPREFIX", (fixture_->temp / "prefix").c_str(), 1);
        game_data_ = game_data_folder("tester");
        std::map<std::string, std::string> files{{marker_file_name, fixture_->marker_of("A")}};
        for (int i = 0; i < game_files; ++i) files["file" + std::to_string(i)] = "play " + std::to_string(i);
        SlotFixture::fill(game_data_, files);
        fs::create_directories(fixture_->store.slot("A"));
        clock_ = std::make_unique<VirtualCopyClock>();
        // The copy stops with four files done and 17 of the 21 still to go, so Save cannot have
        // ended while the window is tested.
        gate_ = std::make_unique<CopyGate>(4);
        // The callback holds a bare pointer to the gate, so the clock must go before the gate
        // does; cleanup resets them in that order.
        clock_->after_copy = [gate = gate_.get()](const fs::path&) { gate->pass(); };
        open_launcher(fixture_->store.launcher_folder, "tester");
#endif
    }

    void cleanup() {
        // A test may have stopped with the copy still held, and waiting for the action first would
        // then wait on a closed gate. gate_ is null when init skipped before creating it.
        if (gate_ != nullptr) gate_->release();
        QVERIFY(finish_background_action());
        close_launcher();
        clock_.reset();
        gate_.reset();
        fixture_.reset();
    }

    void a_held_save_leaves_the_window_answering_and_refuses_every_other_press() {
        std::vector<std::string> log;
        {
            // Both captures end with this block, before the comparisons that follow it, so a
            // failure reported there reaches the real output.
            const CapturedOutput errors(2);
            const CapturedOutput out(1);
            start_held_save();

            // The event loop runs: a timer fires, a screen reader's query is answered.
            bool timer_fired = false;
            QTimer::singleShot(0, [&timer_fired] { timer_fired = true; });
            QTRY_VERIFY2(timer_fired, "the event loop does not run while Save copies");
            QCOMPARE(accessible_name(save_button()), QString("Sauvegarder la partie"));

            // Four files done of the twenty-one the game data folder holds, once half a second passed.
            QTRY_COMPARE_WITH_TIMEOUT(status_line_text(), QString("Save en cours : 4 fichiers sur 21"), 60000);

            const char* refusal = "Save est encore en cours : attendez sa fin avant une autre action";
            for (const char* pressed : {"Save", "Delete", "Rename"}) {
                // Typed again before each press, so Delete and Rename have an existing slot to act
                // on and the running Save is what turns them away.
                widjet_winmenu_saveslist->setEditText("A");
                find_button(widjet_winmenu_saveslist->parentWidget(), pressed)->click();
                QCOMPARE(status_line_text(), QString(refusal));
            }
            find_button(win_menu, "Run")->click();
            QCOMPARE(status_line_text(), QString(refusal));
            QVERIFY(fs::is_directory(fixture_->store.slot("A")));
            QVERIFY(background_action_running());

            gate_->release();
            QVERIFY(finish_background_action());
            QCOMPARE(errors.text(), std::string());
            log = split_lines(out.text_without_toolkit_lines());
        }
        QCOMPARE(log, save_log_lines());
        QCOMPARE(status_line_text(), QString("Sauvegardé dans la save \"A\""));
        QCOMPARE(folder_files(fixture_->store.slot("A")), folder_files(game_data_));
    }

    void a_second_start_comes_forward_while_save_copies() {
        answer_second_starts(fixture_->store.launcher_folder);
        start_held_save();
        // Asking from the test's own thread would block the event loop, which qWaitFor keeps
        // turning below. The folder is captured by value, so the task does not reach into the
        // fixture.
        std::future<bool> came_forward = std::async(std::launch::async, [folder = fixture_->store.launcher_folder] {
            return bring_first_launcher_forward(folder);
        });
        QVERIFY2(
            QTest::qWaitFor([&] { return came_forward.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            60000),
            "the second start got no answer");
        QVERIFY(came_forward.get());
        QVERIFY(background_action_running());
    }

    void closing_during_save_waits_for_it_and_says_so() {
        std::string log;
        {
            const CapturedOutput out(1);
            start_held_save();
            // A QPointer turns null by itself when its widget is destroyed, so it can still be
            // asked after the window has gone.
            QPointer<QWidget> window = win_menu.data();
            window->close();
            QTRY_VERIFY(status_line_text().endsWith(" ; le launcher se fermera ensuite"));
            QVERIFY(window != nullptr && window->isVisible());

            gate_->release();
            QTRY_VERIFY2(window.isNull(), "the window stayed once Save had ended");
            log = out.text_without_toolkit_lines();
        }
        const std::vector<std::string> lines = split_lines(log);
        QVERIFY(!lines.empty());
        QCOMPARE(lines.back(), std::string("Fermeture en cours.."));
        // The close adds one line after the full list of a Save, which shows that the copy ran to
        // its end before the launcher shut.
        std::vector<std::string> expected = save_log_lines();
        expected.push_back("Fermeture en cours..");
        QCOMPARE(lines, expected);
        QCOMPARE(folder_files(fixture_->store.slot("A")), folder_files(game_data_));
    }
};

QTEST_MAIN(HeldActionTest)
#include "held_action_test.moc"
