#include <QImage>
#include <QProcess>
#include <QtTest>

#include "platform/folder_lock.h"
#include "platform/log_file.h"
#include "shell/second_start.h"
#include "support/file_locks.h"
#include "support/local_socket.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Where the launcher's data home comes from (its user folder is made there).
#ifdef _WIN32
const QString data_home_variable = "LOCALAPPDATA";
#else
const QString data_home_variable = "XDG_DATA_HOME";
#endif

// The launcher's console text with "\n" line ends: on Windows its streams end lines with CR LF.
QByteArray console_text(QByteArray text) {
#ifdef _WIN32
    text.replace("\r\n", "\n");
#endif
    return text;
}

}  // namespace

// Starts the real program in a temp launcher folder, as a user would from a file manager.
class ExecutableTest : public QObject {
    Q_OBJECT

  private:
    static void start(QProcess& launcher, const fs::path& folder, const QStringList& arguments = {}) {
        // Wine hands no QT_ variable from ctest to a Windows program: the platform is set here.
        QProcessEnvironment environment = launcher.processEnvironment();
        if (environment.isEmpty()) environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains("QT_QPA_PLATFORM")) environment.insert("QT_QPA_PLATFORM", "offscreen");
        launcher.setProcessEnvironment(environment);
        launcher.setProgram(LAUNCHER_EXECUTABLE);
        launcher.setArguments(arguments);
        launcher.setWorkingDirectory(QString::fromStdString(folder.string()));
        launcher.start();
        QVERIFY2(launcher.waitForStarted(60000), "the launcher started");
    }

    // Starts it as the menu entry does, with its data home in `data_home` and the working
    // directory an unrelated folder.
    static void start_with_user_folder(QProcess& launcher, const fs::path& data_home, const fs::path& elsewhere) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(data_home_variable, QString::fromStdString(data_home.string()));
        launcher.setProcessEnvironment(environment);
        start(launcher, elsewhere, {"--user-folder"});
    }

    // start_with_user_folder, then checks that it gets past start-up into its splash.
    static void start_from_the_menu(QProcess& launcher, const fs::path& data_home, const fs::path& elsewhere) {
        start_with_user_folder(launcher, data_home, elsewhere);
        QVERIFY(launcher.waitForReadyRead(60000));
        QCOMPARE(console_text(launcher.readLine()), QByteArray("Creation du prossesus root\n"));
        QVERIFY2(still_in_its_splash(launcher), launcher.readAllStandardError().constData());
        launcher.kill();
        launcher.waitForFinished(60000);
    }

    // Then it holds its folder's lock, and answers a second start.
    static void wait_until_it_listens(const QProcess& launcher, const fs::path& folder) {
#ifdef _WIN32
        // Windows shows no other process's locks: the socket, which only the lock's holder opens, tells.
        (void)launcher;
#else
        QTRY_VERIFY2_WITH_TIMEOUT(holds_flock(launcher.processId()), "the launcher took the folder lock", 60000);
#endif
        QTRY_VERIFY2_WITH_TIMEOUT(accepts_connections(launcher_socket_address(folder)),
                                  "the launcher listens for a second start", 60000);
    }

    // A healthy launcher is held in its splash for 5000 ms by its own timer, and nothing it shows
    // outside marks the end of start-up; a failure ends it at once. So a wait well inside the
    // splash time cannot fail by load: it only catches a failure sooner.
    static bool still_in_its_splash(QProcess& launcher) { return !launcher.waitForFinished(1500); }

    // A launcher folder the program starts in and stays: with its splash image.
    static void make_startable_folder(const fs::path& folder) {
        make_launcher_folder(folder);
        fs::copy_file(fs::path(ASSET_DIR) / "loading.png", folder / "loading.png");
    }

  private slots:
    void without_the_splash_image_it_ends_with_a_report_and_no_window() {
        TempFolder folder;
        make_launcher_folder(folder.path());
        QProcess launcher;
        start(launcher, folder.path());
        QVERIFY2(launcher.waitForFinished(60000), "ended");
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QVERIFY(launcher.exitCode() != 0);
        QCOMPARE(console_text(launcher.readAllStandardOutput()), QByteArray("Creation du prossesus root\n"));
        const QByteArray report = launcher.readAllStandardError();
        QVERIFY2(report.contains("loading.png"), report.constData());
    }

    void with_the_splash_image_it_logs_and_keeps_running() {
        TempFolder folder;
        make_startable_folder(folder.path());
        QProcess launcher;
        start(launcher, folder.path());
        QVERIFY(launcher.waitForReadyRead(60000));
        QCOMPARE(console_text(launcher.readLine()), QByteArray("Creation du prossesus root\n"));
        QVERIFY2(still_in_its_splash(launcher), "still showing its splash");
        launcher.kill();
        launcher.waitForFinished(60000);
        // A windowed program on Windows: the player reads the log in the launcher folder.
        if (log_file_in_every_folder) {
            QCOMPARE(read_file(folder / "launcher.log"), std::string("Creation du prossesus root\n"));
        } else {
            QVERIFY2(!fs::exists(folder / "launcher.log"), "a launcher.log without --user-folder");
        }
    }

#ifndef _WIN32
    // The sound library loads when a cue first plays and the network stack at the first
    // installation, not at start; a second start is answered without Qt Network; the splash and
    // the icons are PNG, which Qt decodes itself.
    void start_up_loads_no_sound_network_or_image_library() {
        TempFolder folder;
        make_startable_folder(folder.path());
        QProcess launcher;
        start(launcher, folder.path());
        QVERIFY(launcher.waitForReadyRead(60000));
        QVERIFY2(still_in_its_splash(launcher), "still showing its splash");
        QFile maps(QString("/proc/%1/maps").arg(launcher.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        launcher.kill();
        launcher.waitForFinished(60000);
        for (const char* library :
             {"libpulse", "libQt6Multimedia", "libcurl", "libzip", "quillmere-fetch", "/imageformats/"}) {
            QVERIFY2(!mapped.contains(library), library);
        }
    }
#endif

    // With no display at all: creating the application would end the program with Qt's abort.
    void options_are_answered_before_any_window_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out_starts");
        QTest::addColumn<QByteArray>("err_starts");
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: quillmere-launcher") << QByteArray();
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("quillmere-launcher 1.0\n")
                                 << QByteArray();
        QTest::newRow("unknown option") << QStringList{"--user-folder", "--bogus"} << 2 << QByteArray()
                                        << QByteArray("quillmere-launcher: unknown option \"--bogus\"\n\nUsage:");
    }

    void options_are_answered_before_any_window() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, out_starts);
        QFETCH(QByteArray, err_starts);
        TempFolder folder;
        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert(data_home_variable, QString::fromStdString((folder / "data").string()));
        launcher.setProcessEnvironment(environment);
        start(launcher, folder.path(), arguments);
        QVERIFY(launcher.waitForFinished(60000));
        const QByteArray out = console_text(launcher.readAllStandardOutput());
        const QByteArray err = console_text(launcher.readAllStandardError());
        QCOMPARE(launcher.exitCode(), status);
        QVERIFY2(out.startsWith(out_starts) && (!out_starts.isEmpty() || out.isEmpty()), out.constData());
        QVERIFY2(err.startsWith(err_starts) && (!err_starts.isEmpty() || err.isEmpty()), err.constData());
        QVERIFY2(!fs::exists(folder / "data"), "no option but --user-folder touches the user's data");
    }

    void from_the_menu_it_sets_up_the_users_folder_and_keeps_the_players_image() {
        TempFolder temp;
        fs::create_directories(temp / "home");
        const fs::path folder = temp / "data" / "quillmere-launcher";
        {
            QProcess launcher;
            start_from_the_menu(launcher, temp / "data", temp / "home");
        }
        QVERIFY(fs::is_directory(folder / "versions"));
        QVERIFY(fs::is_directory(folder / "saves"));
        for (const char* asset : {"loading.png", "new.wav", "start.wav"}) {
            QVERIFY2(read_file(folder / asset) == read_file(fs::path(ASSET_DIR) / asset), asset);
        }
        QCOMPARE(read_file(folder / "launcher.log"), std::string("Creation du prossesus root\n"));
        QVERIFY2(fs::is_empty(temp / "home"), "nothing is written where it was started");

        QImage own(64, 32, QImage::Format_RGB32);
        own.fill(Qt::red);
        QVERIFY(own.save(QString::fromStdString((folder / "loading.png").string()), "PNG"));
        const std::string players_image = read_file(folder / "loading.png");
        {
            QProcess launcher;
            start_from_the_menu(launcher, temp / "data", temp / "home");
        }
        QVERIFY2(read_file(folder / "loading.png") == players_image, "the player's image was replaced");
        QCOMPARE(read_file(folder / "launcher.log"),
                 std::string("Creation du prossesus root\nCreation du prossesus root\n"));
    }

    void a_user_folder_that_cannot_be_set_up_ends_start_up_with_a_report() {
        TempFolder temp;
        const fs::path folder = temp / "data" / "quillmere-launcher";
        // Even root cannot copy an asset onto a folder; by then the log is open.
        fs::create_directories(folder / "new.wav.quillmere-partial");
        QProcess launcher;
        start_with_user_folder(launcher, temp / "data", temp.path());
        QVERIFY2(launcher.waitForFinished(60000), "ended");
        QCOMPARE(launcher.exitCode(), 1);
        QCOMPARE(console_text(launcher.readAllStandardOutput()), QByteArray("Creation du prossesus root\n"));
        const std::string report = console_text(launcher.readAllStandardError()).toStdString();
        QVERIFY2(report.starts_with("quillmere-launcher: start-up failed: copy asset") &&
                     report.find("new.wav") != std::string::npos,
                 report.c_str());
        QCOMPARE(read_file(folder / "launcher.log"), "Creation du prossesus root\n" + report);
    }

    // The folder's lock comes before its log: a launcher refused by the lock must not set aside
    // or write the log of the one holding the folder.
    void from_the_menu_a_second_launcher_leaves_the_log_of_the_first_alone() {
        TempFolder temp;
        const fs::path folder = temp / "data" / "quillmere-launcher";
        make_startable_folder(folder);
        const std::string first_log(log_file_limit + 1, 'x');
        write_file(folder / "launcher.log", first_log);
        // This test stands in for the first launcher: the lock is per open file.
        const FolderLock first(folder);
        QProcess launcher;
        start_with_user_folder(launcher, temp / "data", temp.path());
        QVERIFY2(launcher.waitForFinished(60000), "ended");
        QCOMPARE(launcher.exitCode(), 1);
        const QByteArray report = console_text(launcher.readAllStandardError());
        QVERIFY2(report.contains("another Quillmere Launcher is already running in this folder"), report.constData());
        QVERIFY2(read_file(folder / "launcher.log") == first_log, "the first launcher's log was written");
        QVERIFY2(!fs::exists(folder / "launcher.log.1"), "the first launcher's log was set aside");
    }

    // A log in the user's folder that leads elsewhere is left alone; the launcher starts without it.
    void from_the_menu_a_log_that_is_a_link_is_not_written_through() {
        TempFolder temp;
        if (!makes_links(temp.path())) QSKIP(no_links);
        const fs::path folder = temp / "data" / "quillmere-launcher";
        make_launcher_folder(folder);
        write_file(temp / "outside.txt", "not the log\n");
        fs::create_symlink(temp / "outside.txt", folder / "launcher.log");
        QProcess launcher;
        start_with_user_folder(launcher, temp / "data", temp.path());
        QVERIFY(launcher.waitForReadyRead(60000));
        const bool runs_on = still_in_its_splash(launcher);
        launcher.kill();
        launcher.waitForFinished(60000);
        const QByteArray report = console_text(launcher.readAllStandardError());
        QVERIFY2(runs_on, report.constData());
        const QByteArray expected = "quillmere-launcher: log file failed: open log \"" +
                                    QByteArray::fromStdString((folder / "launcher.log").string()) +
                                    "\": it is a link, and the log is never written through a link\n";
        QVERIFY2(report.contains(expected), report.constData());
        QCOMPARE(read_file(temp / "outside.txt"), std::string("not the log\n"));
        QVERIFY(fs::is_symlink(fs::symlink_status(folder / "launcher.log")));
    }

    // Two launchers in one folder would share its temporary files and "temp.zip": the second
    // brings the first one's window forward instead, and ends.
    void a_second_launcher_in_the_same_folder_brings_the_first_forward_and_ends() {
        TempFolder folder;
        make_startable_folder(folder.path());
        QProcess first;
        start(first, folder.path());
        wait_until_it_listens(first, folder.path());

        QProcess second;
        start(second, folder.path());
        QVERIFY2(second.waitForFinished(60000), "the second launcher ended");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        // Refused by the lock before its first log line, it logs only that it handed over.
        QCOMPARE(console_text(second.readAllStandardOutput()),
                 QByteArray("Quillmere Launcher tourne déjà dans ce dossier : sa fenêtre passe au premier plan\n"));

        // Its event loop still answers: raising its window for the second did not end it.
        QVERIFY2(bring_first_launcher_forward(folder.path()), "the first launcher still runs and answers");
        first.kill();
        first.waitForFinished(60000);
    }

    // Another process holds the folder and answers nothing: the start-up fails as it always did.
    void a_folder_locked_by_a_process_that_does_not_answer_ends_start_up_with_a_report() {
        TempFolder folder;
        make_startable_folder(folder.path());
        const FolderLock held(folder.path());
        QProcess second;
        start(second, folder.path());
        QVERIFY2(second.waitForFinished(60000), "the second launcher ended");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(console_text(second.readAllStandardOutput()), QByteArray());
        const QByteArray expected = "quillmere-launcher: start-up failed: lock launcher folder \"" +
                                    QByteArray::fromStdString(folder.path().string()) +
                                    "\": another Quillmere Launcher is already running in this folder (it holds \"" +
                                    QByteArray::fromStdString((folder / "launcher.lock").string()) +
                                    "\"); use that one, or quit it first";
        // Qt may warn about its environment on the same stream.
        const QList<QByteArray> report_lines = console_text(second.readAllStandardError()).split('\n');
        QVERIFY2(report_lines.contains(expected), expected.constData());
    }
};

QTEST_GUILESS_MAIN(ExecutableTest)
#include "executable_test.moc"
