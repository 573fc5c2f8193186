#include "shell/second_start.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>

#include "platform/console.h"
#include "platform/launcher_socket.h"
#include "toolkit/program_values.h"

namespace {

constexpr int connect_timeout_ms = 2000;
constexpr int connect_retry_ms = 50;
// The first launcher answers from its event loop, which a loaded machine may be slow to run.
constexpr int answer_timeout_ms = 5000;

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
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* caller = server->nextPendingConnection()) {
            QObject::connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
            QObject::connect(caller, &QLocalSocket::readyRead, caller, [caller] { answer(caller); });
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
