#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <string>

#include "platform/launcher_error.h"
#include "platform/local_stream_socket.h"
#include "shell/second_start.h"
#include "shell/second_start_protocol.h"

// The second start through the system's socket file, watched by the event loop: Qt's local
// sockets would bring Qt Network and the libraries it links into every start of the program.

namespace {

// One caller: its socket, closed with it, and what it sent so far.
class Caller : public QObject {
  public:
    Caller(int socket, QObject* parent)
        : QObject(parent), socket_(socket), readable_(socket, QSocketNotifier::Read, this) {
        QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { read(); });
        QTimer::singleShot(caller_line_timeout_ms, this, [this] { deleteLater(); });
    }
    ~Caller() override { close_socket(socket_); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void read() {
        std::string bytes(received_.constData(), static_cast<std::size_t>(received_.size()));
        const bool open = read_waiting(socket_, bytes, caller_read_limit);
        received_ = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
        const qsizetype line_end = received_.indexOf('\n');
        if (line_end >= 0) {
            const QByteArray answer = answer_to(received_.left(line_end + 1));
            if (!answer.isEmpty())
                send_within(socket_, answer.toStdString(), std::chrono::milliseconds(connect_timeout_ms));
            end();
        } else if (!open) {
            end();
        } else if (received_.size() >= qsizetype(caller_read_limit)) {
            // Nothing more is read; the caller waits for its time to run out.
            readable_.setEnabled(false);
        }
    }

  private:
    void end() {
        readable_.setEnabled(false);
        deleteLater();
    }

    const int socket_;
    QSocketNotifier readable_;
    QByteArray received_;
};

// The listening socket, and its file, which goes with it.
class Listener : public QObject {
  public:
    Listener(int socket, std::string address, QObject* parent)
        : QObject(parent),
          socket_(socket),
          address_(std::move(address)),
          waiting_(socket, QSocketNotifier::Read, this) {
        setObjectName(second_start_listener_name);
        QObject::connect(&waiting_, &QSocketNotifier::activated, this, [this] { take_callers(); });
    }
    ~Listener() override {
        close_socket(socket_);
        QFile::remove(QString::fromStdString(address_));
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

  private:
    void take_callers() {
        while (true) {
            const int socket = accept_caller(socket_);
            if (socket < 0) return;
            std::erase_if(callers_, [](const QPointer<Caller>& held) { return held.isNull(); });
            // The oldest gives way: a real second start sends its line at once and has its answer
            // before it could be the oldest, while one that sends nothing only waits to be dropped.
            while (callers_.size() >= max_callers) {
                delete callers_.front().data();
                callers_.pop_front();
            }
            auto* caller = new Caller(socket, this);
            callers_.push_back(caller);
            caller->read();
        }
    }

    const int socket_;
    const std::string address_;
    QSocketNotifier waiting_;
    std::deque<QPointer<Caller>> callers_;
};

}  // namespace

void answer_second_starts(const std::filesystem::path& launcher_folder) {
    const QString address = launcher_socket_address(launcher_folder);
    if (address.isEmpty()) {
        report_no_listening(address, "no runtime folder for the socket");
        return;
    }
    try {
        // This launcher holds the folder's lock, so a socket of that name is one a launcher that
        // ended without closing it left behind; it is replaced.
        new Listener(listen_at(address.toStdString()), address.toStdString(), QCoreApplication::instance());
    } catch (const LauncherError& failure) {
        report_no_listening(address, QString::fromStdString(failure.reason()));
    }
}

bool bring_first_launcher_forward(const std::filesystem::path& launcher_folder) {
    const QString address = launcher_socket_address(launcher_folder);
    if (address.isEmpty()) return false;
    // A launcher that has just taken the folder's lock opens its socket a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connect_timeout_ms);
    int socket = connect_to_socket(address.toStdString());
    while (socket < 0 && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(connect_retry_ms);
        socket = connect_to_socket(address.toStdString());
    }
    if (socket < 0) return false;
    std::string answer;
    const bool answered =
        send_within(socket, request_line.toStdString(), std::chrono::milliseconds(connect_timeout_ms)) &&
        read_line_within(socket, answer, std::chrono::milliseconds(answer_timeout_ms));
    close_socket(socket);
    return answered && QByteArray::fromStdString(answer) == answer_line;
}
