#pragma once

#include <QLocalSocket>
#include <QString>

// Whether a program listens at the local socket `address` (a test waits for a launcher to open
// the one a second start asks at). Connects and goes again without a word.
inline bool accepts_connections(const QString& address) {
    QLocalSocket socket;
    socket.connectToServer(address);
    return socket.waitForConnected(1000);
}
