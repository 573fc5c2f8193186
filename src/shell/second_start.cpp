#include "shell/second_start.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <memory>

#include "platform/console.h"
#include "platform/launcher_socket.h"
#include "toolkit/program_values.h"

namespace {

constexpr int connect_timeout_ms = 2000;
constexpr int connect_retry_ms = 50;
// The first launcher answers from its event loop, which a loaded machine may be slow to run.
constexpr int answer_timeout_ms = 5000;

// A second start sends its line as soon as it is connected: a caller that sends none within this
// time is dropped, and no more than max_callers are held at once, so that callers that connect and
// stay idle cannot take all of the launcher's files (Save would fail for want of one).
constexpr int caller_line_timeout_ms = 1000;
constexpr std::size_t max_callers = 8;
// The request line and some slack: a caller's bytes beyond that are not read.
constexpr qint64 caller_read_limit = 64;

const QByteArray request_line = "raise\n";
const QByteArray answer_line = "raised\n";

void bring_forward(QWidget* window) {
    if (window == nullptr) return;
    window->show();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void answer(QLocalSocket* caller) {
    if (!caller->canReadLine()) return;
    if (caller->readLine() == request_line) {
        bring_forward(win_menu != nullptr ? win_menu.data() : win_loading.data());
        caller->write(answer_line);
    }
    caller->disconnectFromServer();
}

void drop(QLocalSocket* caller) {
    caller->abort();
    caller->deleteLater();
}

// Connects within connect_timeout_ms, trying again while nothing listens yet.
bool connect_to(QLocalSocket& socket, const QString& address) {
    QElapsedTimer waited;
    waited.start();
    while (true) {
        socket.connectToServer(address);
        const int left = std::max<int>(1, connect_timeout_ms - static_cast<int>(waited.elapsed()));
        if (socket.waitForConnected(left)) return true;
        socket.abort();
        if (waited.elapsed() >= connect_timeout_ms) return false;
        QThread::msleep(connect_retry_ms);
    }
}

}  // namespace

QString launcher_socket_address(const std::filesystem::path& launcher_folder) {
    const QString name = QString::fromStdString(launcher_socket_name(launcher_folder));
    if (!local_socket_is_a_file) return name;
    // Qt makes this folder private to the user ($XDG_RUNTIME_DIR, or one of its own in /tmp), so
    // no other user can answer in the launcher's place or knock at its door.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + "/" + name;
}

void answer_second_starts(const std::filesystem::path& launcher_folder) {
    const QString address = launcher_socket_address(launcher_folder);
    auto* server = new QLocalServer(QCoreApplication::instance());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // This launcher holds the folder's lock, so a socket of that name is one a launcher that
    // ended without closing it left behind.
    if (!address.isEmpty() && !server->listen(address) && QLocalServer::removeServer(address)) server->listen(address);
    if (!server->isListening()) {
        report_failure("answer_second_starts", "listen on \"" + address.toStdString() +
                                                   "\": " + server->errorString().toStdString() +
                                                   "; a second start in this folder will end with a report");
        delete server;
        return;
    }
    auto callers = std::make_shared<std::deque<QPointer<QLocalSocket>>>();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, callers] {
        while (QLocalSocket* caller = server->nextPendingConnection()) {
            std::erase_if(*callers, [](const QPointer<QLocalSocket>& held) {
                return held.isNull() || held->state() != QLocalSocket::ConnectedState;
            });
            // The oldest gives way: a real second start sends its line at once and has its answer
            // before it could be the oldest, while one that sends nothing only waits to be dropped.
            while (callers->size() >= max_callers) {
                if (QLocalSocket* oldest = callers->front()) drop(oldest);
                callers->pop_front();
            }
            callers->push_back(caller);
            caller->setReadBufferSize(caller_read_limit);
            QObject::connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
            QObject::connect(caller, &QLocalSocket::readyRead, caller, [caller] { answer(caller); });
            QTimer::singleShot(caller_line_timeout_ms, caller, [caller] { drop(caller); });
            answer(caller);
        }
    });
}

bool bring_first_launcher_forward(const std::filesystem::path& launcher_folder) {
    const QString address = launcher_socket_address(launcher_folder);
    if (address.isEmpty()) return false;
    QLocalSocket socket;
    if (!connect_to(socket, address)) return false;
    socket.write(request_line);
    if (!socket.waitForBytesWritten(connect_timeout_ms)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answer_timeout_ms)) return false;
    }
    return socket.readLine() == answer_line;
}

int end_second_start(int& argc, char* argv[], const std::filesystem::path& launcher_folder, const FolderInUse& held) {
    // The socket needs an application's event dispatcher, not a display.
    const QCoreApplication application(argc, argv);
    if (bring_first_launcher_forward(launcher_folder)) {
        log_line("Quillmere Launcher tourne déjà dans ce dossier : sa fenêtre passe au premier plan");
        return 0;
    }
    report_failure("start-up", held.what());
    return 1;
}
