#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <memory>

#include "shell/second_start.h"
#include "shell/second_start_protocol.h"

// The second start through Qt's local sockets: on Windows a named pipe of the system's namespace.

namespace {

void answer(QLocalSocket* caller) {
    if (!caller->canReadLine()) return;
    const QByteArray answer = answer_to(caller->readLine());
    if (!answer.isEmpty()) caller->write(answer);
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

void answer_second_starts(const std::filesystem::path& launcher_folder) {
    const QString address = launcher_socket_address(launcher_folder);
    auto* server = new QLocalServer(QCoreApplication::instance());
    server->setObjectName(second_start_listener_name);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // This launcher holds the folder's lock, so a socket of that name is one a launcher that
    // ended without closing it left behind.
    if (!address.isEmpty() && !server->listen(address) && QLocalServer::removeServer(address)) server->listen(address);
    if (!server->isListening()) {
        report_no_listening(address, server->errorString());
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
