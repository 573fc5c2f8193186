#include <QProcess>
#include <QtTest>

#include "support/file_locks.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

// Starts the real program in a temp launcher folder, as a user would from a file manager.
class ExecutableTest : public QObject {
    Q_OBJECT

  private:
    static void start(QProcess& launcher, const fs::path& folder) {
        launcher.setProgram(LAUNCHER_EXECUTABLE);
        launcher.setWorkingDirectory(QString::fromStdString(folder.string()));
        launcher.start();
        QVERIFY2(launcher.waitForStarted(10000), "the launcher started");
    }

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
        QVERIFY2(launcher.waitForFinished(10000), "ended at once, without waiting for the splash time");
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QVERIFY(launcher.exitCode() != 0);
        QCOMPARE(launcher.readAllStandardOutput(), QByteArray("Creation du prossesus root\n"));
        const QByteArray report = launcher.readAllStandardError();
        QVERIFY2(report.contains("loading.png"), report.constData());
    }

    void with_the_splash_image_it_logs_and_keeps_running() {
        TempFolder folder;
        make_startable_folder(folder.path());
        QProcess launcher;
        start(launcher, folder.path());
        QVERIFY(launcher.waitForReadyRead(10000));
        QCOMPARE(launcher.readLine(), QByteArray("Creation du prossesus root\n"));
        QVERIFY2(!launcher.waitForFinished(1500), "still showing its splash");
        launcher.kill();
        launcher.waitForFinished(10000);
    }

    // Two launchers in one folder would share its temporary files and "temp.zip".
    void a_second_launcher_in_the_same_folder_ends_at_once_and_the_first_goes_on() {
        TempFolder folder;
        make_startable_folder(folder.path());
        QProcess first;
        start(first, folder.path());
        QTRY_VERIFY2_WITH_TIMEOUT(holds_flock(first.processId()), "the first launcher took the folder lock", 10000);

        QProcess second;
        start(second, folder.path());
        QVERIFY2(second.waitForFinished(4000), "the second launcher ended at once, before the splash time was up");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QCOMPARE(second.readAllStandardOutput(), QByteArray("Creation du prossesus root\n"));
        const QByteArray expected = "quillmere-launcher: start-up failed: lock launcher folder \"" +
                                    QByteArray::fromStdString(folder.path().string()) +
                                    "\": another Quillmere Launcher is already running in this folder (it holds \"" +
                                    QByteArray::fromStdString((folder / "launcher.lock").string()) +
                                    "\"); use that one, or quit it first";
        // Qt may warn about its environment on the same stream.
        const QList<QByteArray> report_lines = second.readAllStandardError().split('\n');
        QVERIFY2(report_lines.contains(expected), expected.constData());

        QVERIFY2(!first.waitForFinished(1000), "the first launcher still runs");
        first.kill();
        first.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(ExecutableTest)
#include "executable_test.moc"
