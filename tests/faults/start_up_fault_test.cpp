#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include "fault_rows.h"
#include "private_mounts.h"
#include "read_only_folder.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

// The real program started in a launcher folder that no one may write, as on a read-only disk:
// it must start, say so in its log, and write nothing.
class StartUpFaultTest : public QObject {
    Q_OBJECT

  private:
    // Starts the launcher in `working` with `arguments`, and, once it has logged its lines and
    // still runs past them, ends it; records the row.
    static void check_start(FaultRow& row, const fs::path& folder, const fs::path& working, const fs::path& data_home,
                            const QStringList& arguments) {
        const TreeSnapshot before = snapshot_tree(folder);
        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString(data_home.string()));
        launcher.setProcessEnvironment(environment);
        launcher.setProgram(LAUNCHER_EXECUTABLE);
        launcher.setArguments(arguments);
        launcher.setWorkingDirectory(QString::fromStdString(working.string()));
        launcher.start();
        QVERIFY(launcher.waitForStarted(60000));
        const std::string read_only_line = "dossier du launcher en lecture seule: " + folder.string() + " (";
        QByteArray log;
        QTRY_VERIFY2_WITH_TIMEOUT((log += launcher.readAllStandardOutput()).contains(read_only_line.c_str()) ||
                                      launcher.state() == QProcess::NotRunning,
                                  "the launcher logged that its folder is read-only, or ended", 60000);
        // A healthy launcher stays in its splash for 5000 ms by its own timer, and nothing it shows
        // outside marks the end of start-up, while a failure ends it at once: a wait well inside the
        // splash time cannot fail by load.
        const bool runs_on = !launcher.waitForFinished(1500);
        launcher.kill();
        launcher.waitForFinished(60000);
        log += launcher.readAllStandardOutput();
        const std::string errors = launcher.readAllStandardError().toStdString();
        const std::string log_text = log.toStdString();

        row.check(runs_on, "the launcher ended: " + first_line(errors));
        row.check(log_text.starts_with("Creation du prossesus root\n" + read_only_line),
                  "log: \"" + first_line(log_text) + "\"");
        row.check(errors.find("quillmere-launcher:") == std::string::npos, "a report: " + first_line(errors));
        const auto changes = tree_changes(before, snapshot_tree(folder));
        row.check(changes.empty(), "written: " + changes_text(changes));
        row.saw(std::string(runs_on ? "started and ran on" : "ended") +
                "; log: " + report_cell(log_text.substr(log_text.find('\n') + 1), folder));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // A launcher folder as a player keeps one, its assets in place.
    static void make_startable_folder(const fs::path& folder) {
        make_launcher_folder(folder);
        for (const char* asset : {"loading.png", "new.wav", "start.wav"}) {
            fs::copy_file(fs::path(ASSET_DIR) / asset, folder / asset);
        }
    }

  private slots:
    void a_launcher_folder_on_a_read_only_disk() {
        TempFolder temp;
        const fs::path folder = temp / "launcher";
        make_startable_folder(folder);
        // Made after the assets are in place, since they could not be copied into a read-only
        // folder. Being declared after temp, it is also destroyed before it.
        const ReadOnlyFolder read_only(folder);
        FaultRow row("disk", "launcher folder read-only, no launcher.lock in it (" + read_only.method() + ")",
                     "the launcher starts without the lock, logs that the folder is read-only, writes nothing");
        // Where the folder could not be made read-only, the row is recorded as skipped first,
        // because QSKIP leaves the slot at once.
        if (!read_only.active()) {
            row.skip(read_only.method());
            row.record();
            QSKIP(read_only.method().c_str());
        }
        check_start(row, folder, folder, temp / "data", {});
    }

    void the_users_folder_on_a_read_only_disk() {
        TempFolder temp;
        // Lies below temp / "data", which check_start passes to the launcher as XDG_DATA_HOME.
        const fs::path folder = temp / "data" / "quillmere-launcher";
        make_startable_folder(folder);
        fs::create_directories(temp / "home");
        const ReadOnlyFolder read_only(folder);
        FaultRow row("disk", "--user-folder, the user's folder read-only (" + read_only.method() + ")",
                     "the launcher starts without the lock and without launcher.log, logs that the folder is "
                     "read-only, writes nothing");
        if (!read_only.active()) {
            row.skip(read_only.method());
            row.record();
            QSKIP(read_only.method().c_str());
        }
        // The working directory is a separate folder outside the read-only one, and the snapshot
        // covers the user's folder alone.
        check_start(row, folder, temp / "home", temp / "data", {"--user-folder"});
    }
};

int main(int argc, char** argv) {
    enter_private_mounts();
    QCoreApplication application(argc, argv);
    StartUpFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "start_up_fault_test.moc"
