/*
 * Opens more silent connections to a running launcher's local socket than that launcher may have
 * files open, then checks that a second start still gets through. The first launcher runs as a
 * child process with a lowered file limit, while the callers are plain sockets in this process.
 * They stay open during the second start and are then polled to see whether the launcher has
 * dropped them. One FaultRow collects the results and is recorded once the children are stopped.
 */
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "fault_rows.h"
#include "launcher_sandbox.h"
#include "shell/second_start.h"
#include "slots/slot_fixture.h"
#include "support/file_locks.h"
#include "support/local_socket.h"
#include "support/report_lines.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A caller of the launcher's local socket that connects and sends nothing. -1 when the connection
// could not be made within `give_up_after_s` (the launcher no longer takes any).
int idle_caller(const std::string& address, int give_up_after_s) {
    // SOCK_CLOEXEC keeps these sockets out of the second launcher, which is started while they are
    // open.
    const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) return -1;
    // A full queue of connections makes connect() wait; this bounds the wait.
    const timeval limit{give_up_after_s, 0};
    setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // Copies one byte less than the zeroed buffer holds, so the path stays terminated; the address
    // has to fit in that.
    std::strncpy(where.sun_path, address.c_str(), sizeof where.sun_path - 1);
    if (::connect(socket_fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        ::close(socket_fd);
        return -1;
    }
    return socket_fd;
}

// Waits for the other side to drop `socket_fd` (end of file or a reset); false when it has not
// by `safety_net` (a bound against a hang, not a measure).
bool dropped(int socket_fd, std::chrono::steady_clock::time_point safety_net) {
    pollfd waiting{socket_fd, POLLIN, 0};
    // Worked out anew for each poll. The lower bound of 0 matters: 250 ms past the deadline would
    // give -250, and poll() takes a negative timeout as waiting for ever.
    const auto left = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(safety_net - std::chrono::steady_clock::now())
                   .count()));
    };
    while (::poll(&waiting, 1, left()) > 0) {
        char byte = 0;
        const ssize_t read = ::recv(socket_fd, &byte, 1, MSG_DONTWAIT);
        // 0 is the end of the stream and -1 an error such as a reset. A byte that was really
        // received is no drop, so the loop goes on waiting.
        if (read <= 0) return true;
    }
    return false;
}

// Room in this process for every idle caller's file.
void raise_own_file_limit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. The callers'
        // 1019 sockets come on top of the files this process already has open.
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace

// Callers that connect to the running launcher's local socket and never send their line.
class IdleCallersFaultTest : public QObject, protected LauncherSandbox {
    Q_OBJECT

  private slots:
    // Qt Test runs init() before and cleanup() after each test function, so each one gets a fresh
    // sandbox.
    void init() { make_sandbox(); }
    void cleanup() { temp.reset(); }

    void idle_callers_on_the_local_socket() {
        constexpr int callers = 1019;
        // About a quarter of the number of callers: the launcher cannot hold them all at once and
        // has to drop some to take the rest.
        constexpr rlim_t launcher_file_limit = 256;
        FaultRow row("concurrent",
                     std::to_string(callers) +
                         " callers connect to the running launcher's local socket and send nothing (the launcher "
                         "may open " +
                         std::to_string(launcher_file_limit) + " files); then a second start",
                     "every idle caller dropped by the launcher; the second start still brings the window forward "
                     "and ends with status 0; the launcher goes on");
        raise_own_file_limit();
        fs::copy_file(fs::path(ASSET_DIR) / "loading.png", launcher / "loading.png");
        QProcess first, second;
        for (QProcess* program : {&first, &second}) {
            program->setProgram(LAUNCHER_EXECUTABLE);
            program->setWorkingDirectory(QString::fromStdString(launcher.string()));
        }
        // Runs in the child between fork and exec, so the limit binds the first launcher and not
        // this process or the second start.
        first.setChildProcessModifier([] {
            // Sets the hard limit as well, so that an unprivileged launcher cannot raise its soft
            // limit again.
            const rlimit files{launcher_file_limit, launcher_file_limit};
            setrlimit(RLIMIT_NOFILE, &files);
        });
        first.start();
        QVERIFY(first.waitForStarted(10000));
        const QString address = launcher_socket_address(launcher);
        // Waits for the lock and then for the socket, so that the callers and the second start
        // meet a launcher that is fully running.
        QTRY_VERIFY2_WITH_TIMEOUT(holds_flock(first.processId()), "the first launcher took the folder lock", 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(accepts_connections(address), "the first launcher listens", 10000);

        std::vector<int> idle;
        for (int i = 0; i < callers; ++i) {
            const int caller = idle_caller(address.toStdString(), 5);
            // Stops at the first refusal: with 5 s for each attempt, going through all 1019 could
            // take about 85 minutes.
            if (caller < 0) break;
            idle.push_back(caller);
        }
        row.check(idle.size() == callers, "the launcher took no more connections after " + std::to_string(idle.size()));

        second.start();
        const bool ended = second.waitForFinished(20000);
        const std::string log = second.readAllStandardOutput().toStdString();
        // The exit status and code mean something only once the program has ended, so that is
        // asked first. The log must match to the letter; one more line in it fails the row.
        const bool came_forward = ended && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0 &&
                                  log ==
                                      "Quillmere Launcher tourne déjà dans ce dossier : sa fenêtre passe au "
                                      "premier plan\n";
        std::string report;
        for (const std::string& line : split_lines(second.readAllStandardError().toStdString())) {
            // Keeps the last line with the launcher's own prefix and passes over other output on
            // standard error.
            if (line.starts_with("quillmere-launcher: ")) report = line;
        }
        row.check(came_forward, "the second start: status " + std::to_string(second.exitCode()) + ", log \"" +
                                    first_line(log) + "\", report \"" + report + "\"");

        int dropped_callers = 0;
        // One deadline shared by all callers, not 30 s for each. Once it has passed, the remaining
        // ones are still polled without waiting, so those already dropped are counted.
        const auto safety_net = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (const int caller : idle) {
            dropped_callers += dropped(caller, safety_net) ? 1 : 0;
            ::close(caller);
        }
        row.check(dropped_callers == static_cast<int>(idle.size()),
                  std::to_string(idle.size() - dropped_callers) + " idle callers still held");
        // Read before the kill below, which would end the launcher in any case.
        const bool goes_on = first.state() == QProcess::Running;
        row.check(goes_on, "the first launcher ended");
        row.saw(std::to_string(idle.size()) + " idle callers connected, " + std::to_string(dropped_callers) +
                " dropped; the second start " + (came_forward ? "brought the window forward" : "failed") +
                "; the first launcher " + (goes_on ? "goes on" : "ended"));
        // Both children are stopped and the row is recorded before QVERIFY2, which returns from
        // the function when it fails.
        first.kill();
        first.waitForFinished(10000);
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished(10000);
        }
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }
};

int main(int argc, char** argv) {
    // Comes before the test, since the waiting macros run the Qt event loop.
    QApplication application(argc, argv);
    IdleCallersFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "idle_callers_fault_test.moc"
