#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "install/ui/download_window.h"
#include "release_server.h"
#include "shell/main_window.h"
#include "shell/run_quillmere.h"
#include "support/temp_folder.h"
#include "support/test_installations.h"
#include "support/windows.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"
#include "toolkit/wrapped_line_label.h"

namespace fs = std::filesystem;

namespace {

// The download window opened by `start`: the one that was not there before.
QWidget* open_download_window(const std::function<void()>& start) {
    const QList<QWidget*> before = open_windows("Chargement", TitleMatch::prefix);
    start();
    for (QWidget* window : open_windows("Chargement", TitleMatch::prefix)) {
        if (!before.contains(window)) return window;
    }
    return nullptr;
}

// A release served so that the window cannot know its length.
struct BusyRow {
    const char* tag;
    void (*serve)(ReleaseServer& server, const std::string& tag, const std::string& body);
    std::size_t bytes;
};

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

class InstallWindowTest : public QObject {
    Q_OBJECT

  private:
    TempFolder launcher;
    TempFolder scratch;
    std::unique_ptr<ReleaseServer> server;
    std::unique_ptr<TestInstallations> installations;

    fs::path versions() const { return launcher / "versions"; }

  private slots:
    void initTestCase() {
        make_launcher_folder(launcher.path());
        const char* assets = std::getenv("QUILLMERE_ASSET_DIR");
        QVERIFY2(assets != nullptr, "QUILLMERE_ASSET_DIR names the generated assets");
        fs::copy_file(fs::path(assets) / "new.wav", launcher / "new.wav");
        const TestCertificates certificates = make_test_certificates(scratch.path());
        server = std::make_unique<ReleaseServer>(certificates.server_cert, certificates.server_key);
        installations = std::make_unique<TestInstallations>(InstallSettings{
            .release_base = server->base(), .download = {.ca_file = certificates.ca_file, .timeouts = {}}});

        var_launcher_path = launcher.path();
        create_root();
        start_win_menu();
    }

    void cleanupTestCase() {
        installations.reset();
        server.reset();
    }

    void dialog_defaults_install_and_refresh_main_window() {
        write_zip(scratch / "v2.14.zip", release_members("v2.14"));
        server->serve("v2.14", read_file(scratch / "v2.14.zip"));
        QCOMPARE(widjet_winmenu_versionslist->currentText(), QString("Nouvelle version"));

        run_quillmere();
        const QList<QWidget*> dialogs = open_windows("New version");
        QCOMPARE(dialogs.size(), 1);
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

        QTRY_VERIFY2_WITH_TIMEOUT(dialog.isNull(), "Install closes its dialog", 5000);
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(open_windows("Chargement", TitleMatch::prefix).isEmpty(),
                                  "the download window closes", 5000);
        QVERIFY(fs::exists(versions() / "Name of new version" / "QUILLMERE.exe"));
        QVERIFY(!fs::exists(versions() / "v2.14"));
        QVERIFY(fs::exists(launcher / "temp.zip"));
        QVERIFY(widjet_winmenu_versionslist->findText("Name of new version") >= 0);
        QCOMPARE(widjet_winmenu_versionslist->currentText(), QString("Nouvelle version"));
    }

    void two_dialogs_each_install_their_own_name_and_typed_tag() {
        for (const char* tag : {"custom-build", "v2.003"}) {
            write_zip(scratch / (std::string(tag) + ".zip"), release_members(tag));
            server->serve(tag, read_file(scratch / (std::string(tag) + ".zip")));
        }
        run_quillmere();
        run_quillmere();
        const QList<QWidget*> dialogs = open_windows("New version");
        QCOMPARE(dialogs.size(), 2);
        const std::pair<const char*, const char*> choices[] = {{"Custom", "custom-build"}, {"Old one", "v2.003"}};
        for (int i = 0; i < 2; ++i) {
            dialogs[i]->findChild<QLineEdit*>("entry_win_newversion_nameversion")->setText(choices[i].first);
            auto* tag_field = dialogs[i]->findChild<QComboBox*>("combobox_win_newversion_versionchoice");
            tag_field->setEditText(choices[i].second);
        }
        for (QWidget* dialog : dialogs) dialog->findChild<QPushButton*>()->click();

        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "both installations end", 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(open_windows("Chargement", TitleMatch::prefix).isEmpty(),
                                  "both download windows close", 5000);
        QCOMPARE(read_file(versions() / "Custom" / "QUILLMERE.exe"), std::string("game for custom-build"));
        QCOMPARE(read_file(versions() / "Old one" / "QUILLMERE.exe"), std::string("game for v2.003"));
    }

    void refused_name_keeps_dialog_open() {
        run_quillmere();
        QPointer<QWidget> dialog = open_windows("New version").value(0);
        QVERIFY(dialog != nullptr);
        dialog->findChild<QLineEdit*>("entry_win_newversion_nameversion")->setText("../escape");
        dialog->findChild<QPushButton*>()->click();
        deliver_posted_events();
        QVERIFY(dialog != nullptr && dialog->isVisible());
        QVERIFY(open_windows("Chargement", TitleMatch::prefix).isEmpty());
        delete dialog;
    }

    void window_follows_thirds_and_stays_when_unpacking_fails() {
        server->serve_in_pieces("thirds", pseudo_random_bytes(3 * 81920), 81920);
        QStringList seen;
        QWidget* window = open_download_window([] { start_win_download("thirds", "thirds"); });
        QVERIFY(window != nullptr);
        QCOMPARE(window->windowTitle(), QString("Chargement 0%"));
        QCOMPARE(window->size(), QSize(500, 100));
        auto* loading = window->findChild<QProgressBar*>();
        QVERIFY(loading != nullptr);
        QCOMPARE(loading->width(), 300);
        connect(window, &QWidget::windowTitleChanged, this,
                [&](const QString& title) { seen << QString::number(loading->value()) + " " + title; });

        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", 20000);
        deliver_posted_events();
        QVERIFY2(seen.contains("33 Chargement 33.3%"), qPrintable(seen.join(", ")));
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
        fs::remove(launcher / "temp.zip");
        QWidget* window = open_download_window([] { start_win_download("name", "no-such-tag"); });
        QVERIFY(window != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", 20000);
        deliver_posted_events();
        QCOMPARE(window->windowTitle(), QString(download_failed_title));
        QCOMPARE(window->findChild<QProgressBar*>()->value(), 0);
        QVERIFY(!fs::exists(launcher / "temp.zip"));
        delete window;
    }

    // A body of unknown length, and a chunked one whose response also claims "Content-Length: 1":
    // once the body outgrew that, the window shows the busy bar and the bytes, never above 100 %.
    void busy_bar_and_bytes_when_the_length_is_unknown_data() {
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
        const QString bytes_title = QString("Chargement %1 octets").arg(busy.bytes);
        connect(window, &QWidget::windowTitleChanged, this, [&](const QString& title) {
            titles << title;
            if (title == bytes_title) busy_at_the_end = window->findChild<QProgressBar*>()->maximum() == 0;
        });
        QTRY_VERIFY2_WITH_TIMEOUT((*installations)->idle(), "the installation ends", 20000);
        deliver_posted_events();
        QVERIFY2(busy_at_the_end, qPrintable(titles.join(", ")));
        for (const QString& title : titles) {
            QVERIFY2(!title.endsWith('%') || title == "Chargement 100.0%", qPrintable(titles.join(", ")));
        }
        delete window;
    }

    // A download that ended in a failure must not look like one still going on. The window and the
    // status line say it in the player's words, whole; the report goes to standard error.
    void a_failed_download_says_so_in_its_window_and_in_the_status_line() {
        QWidget* window = open_download_window([] { start_win_download("name", "missing-tag"); });
        QVERIFY(window != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle() == download_failed_title, "the window says it failed", 20000);
        const QString expected =
            "Installation échouée. La version « missing-tag » n'existe pas sur le serveur : vérifiez son nom.";
        auto* failure = window->findChild<WrappedLineLabel*>("download_failure");
        QVERIFY(failure != nullptr && failure->isVisible());
        QCOMPARE(failure->line(), expected);
        // Two lines inside the window, whole, above the bar.
        QVERIFY(window->rect().contains(failure->geometry()));
        QCOMPARE(failure->text(), expected);
        QVERIFY(failure->lines_needed(failure->contentsRect().width()) <= 2);
        QVERIFY(!window->findChild<QProgressBar*>()->geometry().intersects(failure->geometry()));
        QCOMPARE(status_line_text(), expected);
        delete window;
    }

    void a_failure_stops_a_busy_bar() {
        server->serve_without_length("unsized-broken", pseudo_random_bytes(1000));
        QWidget* window = open_download_window([] { start_win_download("broken", "unsized-broken"); });
        QVERIFY(window != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle() == download_failed_title, "the window says it failed", 20000);
        auto* loading = window->findChild<QProgressBar*>();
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
        QCOMPARE(status_line_text(), QString("Installation de \"Zero\" (v2.0) commencée"));
        QTRY_VERIFY2_WITH_TIMEOUT(status_line_text() == "Version \"Zero\" installée", qPrintable(status_line_text()),
                                  20000);
        QVERIFY(fs::exists(versions() / "Zero" / "QUILLMERE.exe"));
        QVERIFY(open_windows("Chargement", TitleMatch::prefix).isEmpty());
    }

    void second_installation_waits_its_turn() {
        server->serve_slowly("slow", 1000000);
        server->serve("v2.12", "whatever");
        QWidget* first = open_download_window([] { start_win_download("first", "slow"); });
        QWidget* second = open_download_window([] { start_win_download("second", "v2.12"); });
        QVERIFY(first != nullptr && second != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(server->requests("slow") == 1, 10000);
        QTest::qWait(300);
        QCOMPARE(server->requests("v2.12"), 0);
        QCOMPARE(second->windowTitle(), QString("Chargement 0%"));
        (*installations)->join_all();
        QCOMPARE(server->requests("v2.12"), 0);
        delete first;
        delete second;
    }

    // Last: closing a download window runs fermer, which destroys root and every window.
    void closing_download_window_ends_program_and_aborts_download() {
        server->serve_slowly("endless", 1000000);
        const int requests_before = server->requests("endless");
        QPointer<QWidget> window = open_download_window([] { start_win_download("endless", "endless"); });
        QVERIFY(window != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(server->requests("endless") == requests_before + 1, 10000);
        QTest::qWait(300);

        window->close();
        QTRY_VERIFY2_WITH_TIMEOUT(root.isNull(), "the close button runs fermer", 5000);
        QVERIFY(window.isNull());
        QElapsedTimer elapsed;
        elapsed.start();
        (*installations)->join_all();
        // Generous: a transfer that ignored the cancel would run until the server stops.
        QVERIFY2(elapsed.elapsed() < 10000, "the transfer aborts once cancelled");
        deliver_posted_events();  // the updates posted for the destroyed window run harmlessly
        QVERIFY(fs::exists(launcher / "temp.zip"));
    }
};

QTEST_MAIN(InstallWindowTest)
#include "install_window_test.moc"
