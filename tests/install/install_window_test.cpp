/*
 * Drives the download window and the installer behind it from end to end: a local release server
 * answers real requests, the installation runs beside the Qt event loop, and the checks read
 * windows, the status line and the files left on disk. A typical test serves an archive or a
 * faulty body under a tag, starts an installation through the dialog or start_win_download, then
 * lets events run until the installer is idle. The launcher folder, the server and the installer
 * are shared by the tests, which run in the order they are declared, so files, request counts and
 * open windows carry over from one to the next. The last test destroys the main window and has to
 * stay last.
 */
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "install/ui/download_window.h"
#include "release_server.h"
#include "shell/main_window.h"
#include "shell/run_quillmere.h"
#include "support/temp_folder.h"
#include "support/test_installations.h"
#include "support/windows.h"
#include "toolkit/one_line_label.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"
#include "toolkit/wrapped_line_label.h"

namespace fs = std::filesystem;

namespace {

// How long a wait for a window or an installation may last before the test counts it as hung:
// only a safety net, so generous on a loaded machine.
constexpr int hang_limit_ms = 60000;

// Serves `tag` as three pieces of 81920 bytes, each after the first sent once the download window
// showed the one before (count_thirds_shown), so that the window sees every piece's end however
// fast the machine reads.
std::shared_ptr<std::atomic<int>> serve_in_thirds(ReleaseServer& server, const std::string& tag) {
    // Shared between the server's callback and the title handler that count_thirds_shown connects,
    // so the counter lives until the last of them lets go of it.
    auto shown = std::make_shared<std::atomic<int>>(0);
    server.serve_in_pieces(tag, pseudo_random_bytes(3 * 81920), 81920, [shown](std::size_t sent) {
        // Sent bytes become a piece number: 81920 gives 1 and 163840 gives 2, so after two pieces
        // the loop waits until both the 33.3% and the 66.7% titles were counted.
        const int third = static_cast<int>(sent / 81920);
        // The wait is bounded: a window that shows no such title delays the server by about a
        // minute and then the test fails on its own checks instead of hanging.
        for (int waited = 0; *shown < third && waited < hang_limit_ms; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    return shown;
}

// Counts into `shown` the thirds `window`'s title showed; call before any event is delivered.
void count_thirds_shown(QObject* context, QWidget* window, const std::shared_ptr<std::atomic<int>>& shown) {
    // The exact titles are compared because other changes, such as 100.0% or the failure title,
    // must not count as a third. `context` owns the connection: it ends when that object is
    // destroyed.
    QObject::connect(window, &QWidget::windowTitleChanged, context, [shown](const QString& title) {
        if (title == "Chargement 33.3%" || title == "Chargement 66.7%") ++*shown;
    });
}

// The download window opened by `start`: the one that was not there before.
QWidget* open_download_window(const std::function<void()>& start) {
    // Taken before `start` runs, since a window of another installation may be open already, as in
    // the tests that queue a second one. The new window is then the one not in this list.
    const QList<QWidget*> before = open_windows("Chargement", TitleMatch::prefix);
    start();
    // Looked up as soon as `start` returns, so the window has to be opened within that call and
    // not by a later event. If none was, the result is null, which callers check.
    for (QWidget* window : open_windows("Chargement", TitleMatch::prefix)) {
        if (!before.contains(window)) return window;
    }
    return nullptr;
}

// A release served so that the window cannot know its length.
struct BusyRow {
    // The tag names the test row, the release and the installed version alike.
    const char* tag;
    void (*serve)(ReleaseServer& server, const std::string& tag, const std::string& body);
    std::size_t bytes;
};

// Two ways to an unknown length: no length given at all, and a claimed length of 1 byte that a
// body of 245760 bytes soon exceeds. The lambdas capture nothing, which lets them convert to the
// plain function pointer in BusyRow.
const BusyRow busy_rows[] = {
    {"unsized",
     [](ReleaseServer& server, const std::string& tag, const std::string& body) {
         server.serve_without_length(tag, body);
     },
     100000},
    {"outgrown",
     [](ReleaseServer& server, const std::string& tag, const std::string& body) {
         server.serve_chunked_claiming(tag, body, "1");
     },
     3 * 81920},
};

}  // namespace

// Holds what the tests share. Qt Test runs the private slots in declaration order and calls a slot
// whose name ends in _data first, to fill the rows for the test of the same name. A failed QVERIFY
// or QCOMPARE returns from the slot at once, so whatever a test must undo has to happen before a
// check or in a destructor.
class InstallWindowTest : public QObject {
    Q_OBJECT

  private:
    // The program's own folder during the tests: installed versions go below it and the downloaded
    // archive lands in it as temp.zip.
    TempFolder launcher;
    // Archives are built here before they are served, and the certificates are made here, apart
    // from the folder the installer writes to.
    TempFolder scratch;
    std::unique_ptr<ReleaseServer> server;
    // Replaced for a while by the retry test, so tests reach the installer through this pointer
    // each time instead of keeping a reference to it.
    std::unique_ptr<TestInstallations> installations;
    // Kept after the first use, because the retry test copies it to change one setting and then
    // builds the usual installer from it again.
    InstallSettings install_settings;

    fs::path versions() const { return launcher / "versions"; }

  private slots:
    // Builds the surroundings in order of need: the folder, the server with its certificate, the
    // settings that carry the server's address and the matching CA file, the installer, and last
    // the main window. A failure here makes Qt Test skip the test slots.
    void initTestCase() {
        make_launcher_folder(launcher.path());
        // getenv gives null when the variable is not set, and a path cannot be built from null,
        // hence the check before the copy.
        const char* assets = std::getenv("QUILLMERE_ASSET_DIR");
        QVERIFY2(assets != nullptr, "QUILLMERE_ASSET_DIR names the generated assets");
        fs::copy_file(fs::path(assets) / "new.wav", launcher / "new.wav");
        const TestCertificates certificates = make_test_certificates(scratch.path());
        server = std::make_unique<ReleaseServer>(certificates.server_cert, certificates.server_key);
        install_settings = {.release_base = server->base(),
                            .download = {.ca_file = certificates.ca_file, .timeouts = {}}};
        // The windows of the whole download: each installation's requests are its own, whatever
        // versions the suite installed before.
        install_settings.reuse_installed_versions = false;
        installations = std::make_unique<TestInstallations>(install_settings);

        // Set before the main window is built, so that the menu starts out on the test folder and
        // not on another path.
        var_launcher_path = launcher.path();
        create_root();
        start_win_menu();
    }

    // The installer goes first, while the server it may still be talking to exists. Resetting an
    // empty pointer does nothing, so this also holds when initTestCase stopped halfway.
    void cleanupTestCase() {
        installations.reset();
        server.reset();
    }

    // Accepts the dialog as it opens, so the pre-filled name and the first preset tag must be
    // enough for a whole installation.
    void dialog_defaults_install_and_refresh_main_window() {
        write_zip(scratch / "v2.14.zip", release_members("v2.14"));
        server->serve("v2.14", read_file(scratch / "v2.14.zip"));
        // Compared again at the end of the test: the new version joins the list, yet the selected
        // entry must not move.
        QCOMPARE(widjet_winmenu_versionslist->currentText(), QString("Nouvelle version"));

        run_quillmere();
        const QList<QWidget*> dialogs = open_windows("New version");
        QCOMPARE(dialogs.size(), 1);
        // A QPointer becomes null when the dialog is destroyed, which is how the wait below sees
        // it close; a plain pointer would dangle.
        QPointer<QWidget> dialog = dialogs.front();
        auto* name_field = dialog->findChild<QLineEdit*>("entry_win_newversion_nameversion");
        auto* tag_field = dialog->findChild<QComboBox*>("combobox_win_newversion_versionchoice");
        QVERIFY(name_field != nullptr && tag_field != nullptr);
        QCOMPARE(name_field->text(), QString("Name of new version"));
        QCOMPARE(tag_field->currentText(), QString("v2.14"));
        QCOMPARE(tag_field->count(), 6);
        QCOMPARE(tag_field->itemText(5), QString("DEMO20170309"));

        QPushButton* install = dialog->findChild<QPushButton*>();
        QVERIFY(install != nullptr && install->text() == "Install");
        install->click();

        QTRY_VERIFY2_WITH_TIMEOUT(dialog.isNull(), "Install closes its dialog", hang_limit_ms);
        // The waiting macros keep the event loop running, which the window needs to receive its
        // updates; a blocking wait here would hold those back. Idle alone does not mean that the
        // windows have caught up, so their closing is waited for separately.
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", hang_limit_ms);
        QTRY_VERIFY2_WITH_TIMEOUT(open_windows("Chargement", TitleMatch::prefix).isEmpty(),
                                  "the download window closes", hang_limit_ms);
        QVERIFY(fs::exists(versions() / "Name of new version" / "QUILLMERE.exe"));
        // The folder takes the name from the dialog, while the tag only chooses what to download;
        // a folder called v2.14 would mean the two were mixed up.
        QVERIFY(!fs::exists(versions() / "v2.14"));
        // The archive stays after a successful installation, so later tests that care about
        // temp.zip have to remove or compare it themselves.
        QVERIFY(fs::exists(launcher / "temp.zip"));
        QVERIFY(widjet_winmenu_versionslist->findText("Name of new version") >= 0);
        QCOMPARE(widjet_winmenu_versionslist->currentText(), QString("Nouvelle version"));
    }

    void two_dialogs_each_install_their_own_name_and_typed_tag() {
        for (const char* tag : {"custom-build", "v2.003"}) {
            // The game file inside an archive reads "game for" and its tag, so the installed file
            // tells which release a folder really got.
            write_zip(scratch / (std::string(tag) + ".zip"), release_members(tag));
            server->serve(tag, read_file(scratch / (std::string(tag) + ".zip")));
        }
        run_quillmere();
        run_quillmere();
        const QList<QWidget*> dialogs = open_windows("New version");
        QCOMPARE(dialogs.size(), 2);
        const std::pair<const char*, const char*> choices[] = {{"Custom", "custom-build"}, {"Old one", "v2.003"}};
        // The order in which the two dialogs are listed does not matter, since a dialog gets its
        // name and its tag from the same pair.
        for (int i = 0; i < 2; ++i) {
            dialogs[i]->findChild<QLineEdit*>("entry_win_newversion_nameversion")->setText(choices[i].first);
            auto* tag_field = dialogs[i]->findChild<QComboBox*>("combobox_win_newversion_versionchoice");
            tag_field->setEditText(choices[i].second);
        }
        // Clicked only once both dialogs are filled in, so that a dialog reading the other's
        // fields, or fields shared by both, would install the wrong pair.
        for (QWidget* dialog : dialogs) dialog->findChild<QPushButton*>()->click();

        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "both installations end", hang_limit_ms);
        QTRY_VERIFY2_WITH_TIMEOUT(open_windows("Chargement", TitleMatch::prefix).isEmpty(),
                                  "both download windows close", hang_limit_ms);
        QCOMPARE(read_file(versions() / "Custom" / "QUILLMERE.exe"), std::string("game for custom-build"));
        QCOMPARE(read_file(versions() / "Old one" / "QUILLMERE.exe"), std::string("game for v2.003"));
    }

    // With real keys, as a player types: the name replaces the pre-filled one, and the tag is the
    // one typed, never the preset a completing drop-down would make of it ("v2.0" → "v2.003",
    // listed before it; "v2.1" → "v2.14"), or the preset picked from the list.
    void install_takes_the_name_and_the_tag_as_typed_data() {
        QTest::addColumn<QString>("typed_tag");  // empty: picked instead, with Down from "v2.14"
        QTest::addColumn<int>("downs");
        QTest::addColumn<QString>("requested");
        QTest::newRow("v2.0 typed, v2.003 listed before it") << "v2.0" << 0 << "v2.0";
        QTest::newRow("v2.1 typed, v2.14 listed") << "v2.1" << 0 << "v2.1";
        // The row starts at the pre-selected "v2.14"; two presses of Down have to move two entries
        // on, to "v2.003".
        QTest::newRow("v2.003 picked with Down Down") << "" << 2 << "v2.003";
    }

    void install_takes_the_name_and_the_tag_as_typed() {
        QFETCH(QString, typed_tag);
        QFETCH(int, downs);
        QFETCH(QString, requested);
        // The presets that could be confused with the typed tags are served as well. A wrong
        // choice would therefore install without an error and show up in the request counts.
        const std::vector<std::string> tags{"v2.14", "v2.12", "v2.003", "v2.0", "v2.1"};
        std::map<std::string, int> requests_before;
        for (const std::string& tag : tags) {
            write_zip(scratch / (tag + ".zip"), release_members(tag));
            server->serve(tag, read_file(scratch / (tag + ".zip")));
            // The server counts requests over the whole suite, and "v2.14" was already asked for
            // by an earlier test, so only the difference from this number says anything.
            requests_before[tag] = server->requests(tag);
        }
        run_quillmere();
        QPointer<QWidget> dialog = open_windows("New version").value(0);
        QVERIFY(dialog != nullptr);
        // Key events go to the focused widget, and there is one only in an active window.
        QVERIFY(activate(dialog));
        auto* name_field = dialog->findChild<QLineEdit*>("entry_win_newversion_nameversion");
        // Typing below starts without a click into the field, so the name field must have the
        // focus from the moment the dialog opens.
        QCOMPARE(QApplication::focusWidget(), name_field);
        const QString name = "Typed " + requested;
        QTest::keyClicks(QApplication::focusWidget(), name);
        // Equality also shows that the pre-filled name was replaced: had the keys been added to
        // it, the field would hold both texts.
        QCOMPARE(name_field->text(), name);
        auto* tag_field = dialog->findChild<QComboBox*>("combobox_win_newversion_versionchoice");
        if (downs == 0) {
            QVERIFY(type_into_drop_down(tag_field, typed_tag));
        } else {
            // Down is pressed with the drop-down closed, which steps through the entries directly
            // without a list to confirm.
            tag_field->setFocus(Qt::TabFocusReason);
            for (int down = 0; down < downs; ++down) QTest::keyClick(tag_field, Qt::Key_Down);
        }
        QTest::mouseClick(find_button(dialog, "Install"), Qt::LeftButton);

        QTRY_VERIFY2_WITH_TIMEOUT(dialog.isNull(), "Install closes its dialog", 5000);
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", 20000);
        for (const std::string& tag : tags) {
            // With "v2.0" requested, its count must rise by exactly one and the other four must
            // stay as they were. A second request for the right tag fails the test too.
            const int expected = requests_before[tag] + (tag == requested.toStdString() ? 1 : 0);
            QVERIFY2(server->requests(tag) == expected, tag.c_str());
        }
        QCOMPARE(read_file(versions() / name.toStdString() / "QUILLMERE.exe"), "game for " + requested.toStdString());
    }

    void refused_name_keeps_dialog_open() {
        run_quillmere();
        QPointer<QWidget> dialog = open_windows("New version").value(0);
        QVERIFY(dialog != nullptr);
        // This name would lead out of the versions folder, so it has to be refused before anything
        // is downloaded.
        dialog->findChild<QLineEdit*>("entry_win_newversion_nameversion")->setText("../escape");
        dialog->findChild<QPushButton*>()->click();
        // Gives a close or a deletion that was only posted the chance to happen; without it the
        // dialog could look open although it was about to go.
        deliver_posted_events();
        QVERIFY(dialog != nullptr && dialog->isVisible());
        QVERIFY(open_windows("Chargement", TitleMatch::prefix).isEmpty());
        // The refused dialog stays open by design, so the test removes it; later tests take the
        // first "New version" window they find and would get this one.
        delete dialog;
    }

    void window_follows_thirds_and_stays_when_unpacking_fails() {
        // The release has to be in place before the installation starts, and the returned counter
        // is what lets the server go on from one piece to the next.
        const auto thirds_shown = serve_in_thirds(*server, "thirds");
        QStringList seen;
        QWidget* window = open_download_window([] { start_win_download("thirds", "thirds"); });
        QVERIFY(window != nullptr);
        count_thirds_shown(this, window, thirds_shown);
        QCOMPARE(window->windowTitle(), QString("Chargement 0%"));
        QCOMPARE(window->size(), QSize(500, 100));
        auto* loading = window->findChild<QProgressBar*>();
        QVERIFY(loading != nullptr);
        QCOMPARE(loading->width(), 300);
        // Bar and title are noted at the same moment. Since the handler runs on the title change,
        // "33 Chargement 33.3%" only appears if the bar was moved before the title was set.
        connect(window, &QWidget::windowTitleChanged, this,
                [&](const QString& title) { seen << QString::number(loading->value()) + " " + title; });

        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", hang_limit_ms);
        // The installer may be idle while its last updates still wait in the event queue; they are
        // delivered before the window is judged.
        deliver_posted_events();
        QVERIFY2(seen.contains("33 Chargement 33.3%"), qPrintable(seen.join(", ")));
        // The bar holds whole percents, rounded: 163840 of 245760 bytes are 66.67 %, shown as 67
        // on the bar and as 66.7% in the title.
        QVERIFY2(seen.contains("67 Chargement 66.7%"), qPrintable(seen.join(", ")));
        QVERIFY2(seen.contains("100 Chargement 100.0%"), qPrintable(seen.join(", ")));
        // Not a ZIP: the installation failed at unpacking; the window says so and keeps its bar.
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QString(download_failed_title));
        QCOMPARE(loading->value(), 100);
        QVERIFY(!fs::exists(versions() / "thirds"));
        delete window;
    }

    void unknown_tag_leaves_window_at_zero() {
        // Earlier tests leave an archive here. Once it is gone, the check at the end proves that
        // an answer without a release creates no file. Removing a file that does not exist is no
        // error.
        fs::remove(launcher / "temp.zip");
        QWidget* window = open_download_window([] { start_win_download("name", "no-such-tag"); });
        QVERIFY(window != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", hang_limit_ms);
        deliver_posted_events();
        QCOMPARE(window->windowTitle(), QString(download_failed_title));
        QCOMPARE(window->findChild<QProgressBar*>()->value(), 0);
        QVERIFY(!fs::exists(launcher / "temp.zip"));
        delete window;
    }

    // A body of unknown length, and a chunked one whose response also claims "Content-Length: 1":
    // once the body outgrew that, the window shows the busy bar and the bytes, never above 100 %.
    void busy_bar_and_bytes_when_the_length_is_unknown_data() {
        // The row carries an index into busy_rows, from which the test fetches the serving
        // function and the size.
        QTest::addColumn<int>("row");
        for (int row = 0; row < static_cast<int>(std::size(busy_rows)); ++row) {
            QTest::newRow(busy_rows[row].tag) << row;
        }
    }

    void busy_bar_and_bytes_when_the_length_is_unknown() {
        QFETCH(int, row);
        const BusyRow& busy = busy_rows[row];
        busy.serve(*server, busy.tag, pseudo_random_bytes(busy.bytes));
        QStringList titles;
        QWidget* window = open_download_window([&] { start_win_download(busy.tag, busy.tag); });
        QVERIFY(window != nullptr);
        // The installation then fails (the body is no ZIP), and the window says so: the busy bar
        // and the bytes are looked for on the way.
        bool busy_at_the_end = false;
        // The title to wait for counts the full body, "Chargement 100000 octets" or "Chargement
        // 245760 octets", so it appears only once the last bytes were reported.
        const QString bytes_title = QString("Chargement %1 octets").arg(busy.bytes);
        connect(window, &QWidget::windowTitleChanged, this, [&](const QString& title) {
            titles << title;
            // A QProgressBar whose minimum and maximum are both 0 shows the busy animation. It is
            // read at this very title because the failure that follows gives the bar its normal
            // range back.
            if (title == bytes_title) busy_at_the_end = window->findChild<QProgressBar*>()->maximum() == 0;
        });
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", hang_limit_ms);
        deliver_posted_events();
        QVERIFY2(busy_at_the_end, qPrintable(titles.join(", ")));
        for (const QString& title : titles) {
            // Measured against the claimed length of 1, the first 81920 bytes would read
            // 8192000.0%. The opening "Chargement 0%" is not in the list, as it was set before the
            // handler was connected.
            QVERIFY2(!title.endsWith('%') || title == "Chargement 100.0%", qPrintable(titles.join(", ")));
        }
        delete window;
    }

    // A download that ended in a failure must not look like one still going on. The window and the
    // status line say it in the player's words, whole; the report goes to standard error.
    void a_failed_download_says_so_in_its_window_and_in_the_status_line() {
        QWidget* window = open_download_window([] { start_win_download("name", "missing-tag"); });
        QVERIFY(window != nullptr);
        // Waits for the title and not for the installer, because the title is what the player sees
        // change when the installation has failed.
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle() == download_failed_title, "the window says it failed",
                                  hang_limit_ms);
        // The message names the tag, not the version name "name", as the tag is what the player
        // has to correct.
        const QString expected =
            "Installation échouée. La version « missing-tag » n'existe pas sur le serveur : vérifiez son nom.";
        auto* failure = window->findChild<WrappedLineLabel*>("download_failure");
        QVERIFY(failure != nullptr && failure->isVisible());
        QCOMPARE(failure->line(), expected);
        // Two lines inside the window, whole, above the bar.
        QVERIFY(window->rect().contains(failure->geometry()));
        QCOMPARE(failure->text(), expected);
        // Measured at the width the label really has after layout, so a longer message or a
        // narrower window would show up here as a third line.
        QVERIFY(failure->lines_needed(failure->contentsRect().width()) <= 2);
        QVERIFY(!window->findChild<QProgressBar*>()->geometry().intersects(failure->geometry()));
        // The line with bytes and speed has to be emptied, or it would still look like a running
        // download next to the failure.
        QCOMPARE(window->findChild<OneLineLabel*>("download_details")->line(), QString());
        QCOMPARE(status_line_text(), expected);
        delete window;
    }

    void a_failure_stops_a_busy_bar() {
        // These random bytes arrive whole but are no ZIP, so the failure comes at unpacking, when
        // the bar is already in its busy state.
        server->serve_without_length("unsized-broken", pseudo_random_bytes(1000));
        QWidget* window = open_download_window([] { start_win_download("broken", "unsized-broken"); });
        QVERIFY(window != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle() == download_failed_title, "the window says it failed",
                                  hang_limit_ms);
        auto* loading = window->findChild<QProgressBar*>();
        // A maximum of 0 would keep the animation running. The range returns to 100 and the value
        // to 0, unlike a download of known length, whose bar stays where it was.
        QCOMPARE(loading->maximum(), 100);
        QCOMPARE(loading->value(), 0);
        delete window;
    }

    void a_successful_installation_says_so_in_the_status_line() {
        write_zip(scratch / "v2.0.zip", release_members("v2.0"));
        server->serve("v2.0", read_file(scratch / "v2.0.zip"));
        run_quillmere();
        QPointer<QWidget> dialog = open_windows("New version").value(0);
        QVERIFY(dialog != nullptr);
        dialog->findChild<QLineEdit*>("entry_win_newversion_nameversion")->setText("Zero");
        dialog->findChild<QComboBox*>("combobox_win_newversion_versionchoice")->setEditText("v2.0");
        find_button(dialog, "Install")->click();
        // Read straight after the click, before this test lets any event run: the start has to be
        // announced within the click itself.
        QCOMPARE(status_line_text(), QString("Installation de \"Zero\" (v2.0) commencée"));
        QTRY_VERIFY2_WITH_TIMEOUT(status_line_text() == "Version \"Zero\" installée", qPrintable(status_line_text()),
                                  hang_limit_ms);
        QVERIFY(fs::exists(versions() / "Zero" / "QUILLMERE.exe"));
        // Checked without a further wait, so the download window must be gone by the time the
        // status line reports success.
        QVERIFY(open_windows("Chargement", TitleMatch::prefix).isEmpty());
    }

    // The first answer is held until the second installation's window shows it waiting; a second
    // installation that ran beside the first would ask for its archive while that answer is held.
    void second_installation_waits_its_turn() {
        write_zip(scratch / "held.zip", release_members("held"));
        write_zip(scratch / "v2.12.zip", release_members("v2.12"));
        // Shared with the server's handlers, which outlive this function.
        struct Gate {
            // Guards both flags below, which are used by the server's handler threads as well as
            // by this test.
            std::mutex mutex;
            std::condition_variable released;
            bool held = true;
            bool asked_while_held = false;
        };
        const auto gate = std::make_shared<Gate>();
        // The flag changes under the lock and the waiting handler is woken after it, so the
        // handler cannot miss the change between its test of the flag and its sleep.
        const auto release = [gate] {
            {
                const std::lock_guard lock(gate->mutex);
                gate->held = false;
            }
            gate->released.notify_all();
        };
        server->handle("held", [gate, archive = read_file(scratch / "held.zip")](const httplib::Request&,
                                                                                 httplib::Response& response) {
            std::unique_lock lock(gate->mutex);
            // The condition is tested before sleeping as well as after waking, so a request that
            // arrives after the release is answered at once.
            gate->released.wait(lock, [&] { return !gate->held; });
            response.set_content(archive, "application/zip");
        });
        server->handle("v2.12", [gate, archive = read_file(scratch / "v2.12.zip")](const httplib::Request&,
                                                                                   httplib::Response& response) {
            {
                const std::lock_guard lock(gate->mutex);
                // Records whether the gate was still closed when the second archive was asked for;
                // that can only be true if both installations ran side by side.
                gate->asked_while_held = gate->held;
            }
            response.set_content(archive, "application/zip");
        });
        // QPointers, because both windows close by themselves on success and the end of the test
        // waits for them to become null.
        QPointer<QWidget> first = open_download_window([] { start_win_download("held first", "held"); });
        QPointer<QWidget> second = open_download_window([] { start_win_download("queued second", "v2.12"); });
        const bool both_open = first != nullptr && second != nullptr;
        // qWaitFor only returns false when time runs out. A QTRY macro would leave the function
        // here and the held handler would stay blocked.
        const bool first_asked = QTest::qWaitFor([&] { return server->requests("held") == 1; }, hang_limit_ms);
        deliver_posted_events();
        // Copied before the release, since the second installation may start and change its title
        // soon after it.
        const QString second_title = second != nullptr ? second->windowTitle() : QString();
        release();  // before any check can end the test, so that no handler is left waiting
        QVERIFY(both_open);
        QVERIFY(first_asked);
        QCOMPARE(second_title, QString("Chargement 0%"));

        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "both installations end", hang_limit_ms);
        QCOMPARE(server->requests("v2.12"), 1);
        QVERIFY2(!gate->asked_while_held, "the second installation asked for its archive while the first ran");
        QVERIFY(fs::exists(versions() / "held first" / "QUILLMERE.exe"));
        QVERIFY(fs::exists(versions() / "queued second" / "QUILLMERE.exe"));
        QTRY_VERIFY2_WITH_TIMEOUT(first.isNull() && second.isNull(), "both download windows close", hang_limit_ms);
    }

    // The line under the bar, as it was when each title was shown: one change of the line for
    // each report the clock lets through, however many chunks came.
    void details_line_names_the_version_and_changes_at_most_four_times_a_second_data() {
        QTest::addColumn<int>("clock_step_ms");
        QTest::addColumn<bool>("paced");
        QTest::newRow("clock_stands_still") << 0 << false;
        QTest::newRow("a_second_between_reports") << 1000 << true;
    }

    void details_line_names_the_version_and_changes_at_most_four_times_a_second() {
        QFETCH(int, clock_step_ms);
        QFETCH(bool, paced);
        const std::string tag = paced ? "paced" : "unpaced";
        const auto thirds_shown = serve_in_thirds(*server, tag);
        auto clock_calls = std::make_shared<std::atomic<int>>(0);
        // Stands in for the real clock: fetch_add returns the old count, so with a step of 1000
        // the calls read 0 s, 1 s, 2 s and so on, while a step of 0 gives the same moment each
        // time. The counter is shared so that it outlives this function if the clock does.
        set_download_clock([clock_calls, clock_step_ms] {
            return std::chrono::steady_clock::time_point{} +
                   clock_calls->fetch_add(1) * std::chrono::milliseconds(clock_step_ms);
        });
        QWidget* window = open_download_window([&] { start_win_download("Version " + tag, tag); });
        // Put back at once, so that later downloads use the normal clock. The test relies on the
        // one just started keeping the clock it was given.
        set_download_clock({});
        QVERIFY(window != nullptr);
        count_thirds_shown(this, window, thirds_shown);
        auto* details = window->findChild<OneLineLabel*>("download_details");
        QVERIFY(details != nullptr && details->isVisible());
        QStringList lines;
        int titles = 0;
        connect(window, &QWidget::windowTitleChanged, this, [&](const QString& title) {
            // The failure title is left out because the details line is emptied along with it, and
            // that would count as one more change.
            if (title == download_failed_title) return;
            ++titles;
            // Only a line that differs from the previous one is kept, so the length of the list is
            // the number of texts shown, while `titles` counts the title changes.
            if (lines.isEmpty() || lines.back() != details->line()) lines << details->line();
        });
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", hang_limit_ms);
        deliver_posted_events();
        // Three titles, one for each third, are the least to expect. It also guarantees that the
        // list is not empty before its first and last entries are read.
        QVERIFY2(titles >= 3, qPrintable(lines.join(" | ")));
        const QString name = "« Version " + QString::fromStdString(tag) + " » : ";
        for (const QString& line : lines) QVERIFY2(line.startsWith(name), qPrintable(line));
        // The amount received so far depends on how the bytes arrive, so only its leading "0," is
        // fixed; the total of 245760 bytes is 0,2 Mo to one decimal.
        QVERIFY2(lines.front().startsWith(name + "0,") && lines.front().endsWith(" sur 0,2 Mo"),
                 qPrintable(lines.front()));
        if (paced) {
            // Every report is a second after the last: each is due, and shows a speed and a time left.
            QVERIFY2(lines.size() >= 3, qPrintable(lines.join(" | ")));
            // The speed cannot be known in advance, so the middle field is taken from the line
            // itself and put back into the expected text. This fixes everything around it; the
            // next check looks at the unit.
            QVERIFY2(
                lines.back() == name + "0,2 Mo sur 0,2 Mo · " + lines.back().section(" · ", 1, 1) + " · encore 0 s",
                qPrintable(lines.back()));
            QVERIFY2(lines.back().section(" · ", 1, 1).endsWith(" Ko/s"), qPrintable(lines.back()));
        } else {
            // The clock never moves on: only the first report is ever due.
            QCOMPARE(lines.size(), 1);
        }
        QVERIFY(!details->geometry().intersects(window->findChild<QProgressBar*>()->geometry()));
        QVERIFY(window->rect().contains(details->geometry()));
        delete window;
    }

    void a_queued_installation_says_it_waits_and_opens_beside_the_running_one() {
        server->serve_slowly("running", 1000000);
        // The body is no archive and need not be one, as the end of the test shows that it was not
        // asked for.
        server->serve("queued", "whatever");
        QWidget* running = open_download_window([] { start_win_download("first", "running"); });
        QWidget* queued = open_download_window([] { start_win_download("second", "queued"); });
        QVERIFY(running != nullptr && queued != nullptr);
        // Makes sure that the first installation has reached the server, so the second one is
        // really waiting behind it when its line is read.
        QTRY_VERIFY_WITH_TIMEOUT(server->requests("running") == 1, hang_limit_ms);
        auto* running_line = running->findChild<OneLineLabel*>("download_details");
        auto* queued_line = queued->findChild<OneLineLabel*>("download_details");
        QTRY_VERIFY2_WITH_TIMEOUT(running_line->line().startsWith("« first » : "), qPrintable(running_line->line()),
                                  hang_limit_ms);
        QCOMPARE(queued_line->line(), QString("En attente : « second » commencera après l'installation en cours"));
        QCOMPARE(queued->windowTitle(), QString("Chargement 0%"));
        // Two windows at the same place would hide one another, and the second must still lie
        // wholly on the screen, frame included, after being shifted.
        QVERIFY(queued->pos() != running->pos());
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(queued->frameGeometry()));
        (*installations)->join_all();
        // The queued installation was dropped by join_all and not started after the first, so its
        // release has no request.
        QCOMPARE(server->requests("queued"), 0);
        delete running;
        delete queued;
    }

    // A download cut short, then "Réessayer": the same release is asked for from the bytes kept;
    // another release (another ETag) is taken whole. Either way the installation completes.
    void retry_resumes_a_failed_download_data() {
        QTest::addColumn<bool>("release_changes");
        QTest::newRow("same_release") << false;
        QTest::newRow("release_changed") << true;
    }

    void retry_resumes_a_failed_download() {
        QFETCH(bool, release_changes);
        const std::string tag = release_changes ? "retry-changed" : "retry-same";
        write_zip(scratch / (tag + ".zip"), release_members(tag));
        const std::string first = read_file(scratch / (tag + ".zip"));
        write_zip(scratch / (tag + "-new.zip"), {{tag + "/", "", 040755}, {tag + "/QUILLMERE.exe", "the new game"}});
        const std::string second = release_changes ? read_file(scratch / (tag + "-new.zip")) : first;
        // Half the archive: with 400 bytes the first answer breaks off after 200, and the retry
        // has to ask for "bytes=200-".
        const std::size_t cut = first.size() / 2;
        // The answers are given in turn, the first one cut off. The second carries the same ETag
        // with the same archive, or another ETag with another archive, which tells the client
        // whether its kept bytes still fit.
        server->serve_answers(tag, {{first, "\"a\"", "", cut}, {second, release_changes ? "\"b\"" : "\"a\"", "", {}}},
                              RangeSupport::honoured);
        // Not tried again within the installation, so that the first one fails at its cut.
        struct NoRetries {
            // Swaps in an installer without retry pauses for the length of this test. The
            // destructor brings the usual one back even when a check returns early, so the tests
            // that follow are not affected.
            InstallWindowTest& test;
            explicit NoRetries(InstallWindowTest& t) : test(t) {
                InstallSettings settings = test.install_settings;
                settings.download.retries.pauses.clear();
                // Emptied first, because a plain assignment would build the new installer while
                // the old one still existed.
                test.installations.reset();
                test.installations = std::make_unique<TestInstallations>(settings);
            }
            ~NoRetries() {
                test.installations.reset();
                test.installations = std::make_unique<TestInstallations>(test.install_settings);
            }
        } no_retries(*this);

        const std::string name = "Retried " + tag;
        QPointer<QWidget> window = open_download_window([&] { start_win_download(name, tag); });
        QVERIFY(window != nullptr);
        auto* retry = window->findChild<QPushButton*>("download_retry");
        QVERIFY(retry != nullptr && !retry->isVisible());
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle() == download_failed_title, "the download fails at its cut",
                                  hang_limit_ms);
        QVERIFY(retry->isVisible() && retry->text() == "Réessayer");
        QVERIFY(window->rect().contains(retry->geometry()));
        QVERIFY(!retry->geometry().intersects(window->findChild<QProgressBar*>()->geometry()));
        QVERIFY(!retry->geometry().intersects(window->findChild<WrappedLineLabel*>("download_failure")->geometry()));
        // The bytes received before the cut have to stay on disk, as they are what the second
        // request builds on.
        QCOMPARE(fs::file_size(launcher / "temp.zip"), cut);

        QTest::mouseClick(retry, Qt::LeftButton);
        // The click may already have led to a finished installation and a destroyed window, so the
        // message is looked up only if the window is still there.
        QVERIFY(window.isNull() || !window->findChild<WrappedLineLabel*>("download_failure")->isVisible());
        QTRY_VERIFY2_WITH_TIMEOUT(window.isNull(), "the installation tried again completes and closes its window",
                                  hang_limit_ms);
        const std::vector<SeenRequest> seen = server->requests_seen(tag);
        // Exactly two: one request that was cut and one from the button. A third would mean that
        // the installer had also tried again on its own.
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(seen[1].range, "bytes=" + std::to_string(cut) + "-");
        // If-Range carries the ETag of the kept bytes, so in HTTP the server sends just the rest
        // when it still matches and the whole new release when it does not.
        QCOMPARE(seen[1].if_range, std::string("\"a\""));
        // The complete file is compared, which would reveal the first half of the old archive
        // joined to the end of the new one.
        QCOMPARE(read_file(launcher / "temp.zip"), second);
        QCOMPARE(read_file(versions() / name / "QUILLMERE.exe"),
                 release_changes ? std::string("the new game") : "game for " + tag);
        QCOMPARE(status_line_text(), QString::fromStdString("Version \"" + name + "\" installée"));
    }

    // Last: closing a download window runs fermer, which destroys root and every window.
    void closing_download_window_ends_program_and_aborts_download() {
        server->serve_slowly("endless", 1000000);
        QPointer<QWidget> window = open_download_window([] { start_win_download("endless", "endless"); });
        QVERIFY(window != nullptr);
        // Closed once the body flows, so that the close aborts a transfer under way.
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle() != "Chargement 0%", hang_limit_ms);

        window->close();
        // `root` turns null when the main window is destroyed, so closing this one window is seen
        // to end the whole program.
        QTRY_VERIFY2_WITH_TIMEOUT(root.isNull(), "the close button runs fermer", hang_limit_ms);
        QVERIFY(window.isNull());
        // A transfer that ignored the cancel would run until the server stops, 28 hours on: the
        // wait shows that it aborted, its limit is only a safety net.
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the transfer aborts once cancelled", hang_limit_ms);
        (*installations)->join_all();
        deliver_posted_events();  // the updates posted for the destroyed window run harmlessly
        // The partly received archive is left in place when a download is cancelled.
        QVERIFY(fs::exists(launcher / "temp.zip"));
    }
};

// Provides main with a QApplication and runs the slots in order. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(InstallWindowTest)
#include "install_window_test.moc"
