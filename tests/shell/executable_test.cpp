#include <QProcess>
#include <QtTest>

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
        make_launcher_folder(folder.path());
        fs::copy_file(fs::path(ASSET_DIR) / "loading.png", folder / "loading.png");
        QProcess launcher;
        start(launcher, folder.path());
        QVERIFY(launcher.waitForReadyRead(10000));
        QCOMPARE(launcher.readLine(), QByteArray("Creation du prossesus root\n"));
        QVERIFY2(!launcher.waitForFinished(1500), "still showing its splash");
        launcher.kill();
        launcher.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(ExecutableTest)
#include "executable_test.moc"
