/*
 * Wraps Unix-domain stream sockets as plain descriptors: one side listens and accepts, the other
 * connects, and both exchange bytes. listen_at publishes the socket file and its listener goes to
 * accept_caller, whose non-blocking descriptor suits read_waiting, while connect_to_socket gives a
 * blocking one. The timed calls wait in poll before each transfer and pass MSG_DONTWAIT, so they
 * work on either kind. Nothing is remembered between calls: whoever receives a descriptor owns it
 * until close_socket.
 */
#include "platform/local_stream_socket.h"

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/launcher_error.h"

namespace {

// False when `path` is too long for a socket address (108 bytes on Linux).
bool socket_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The ending zero needs a byte too: where sun_path holds 108, the longest path is 107. An
    // empty path would give Linux an abstract address instead of a file.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int new_socket(int flags) { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0); }

// Waits until `socket` is ready for `events` or `deadline` passed; false on the deadline.
bool wait_for(int socket, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        // Worked out anew on each turn, so an interrupted poll does not extend the wait. The cast
        // drops fractions: with 0.9 ms left the deadline counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{socket, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        // A hang-up or error also counts as ready; the send or recv that follows reports it.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

int listen_at(const std::string& address) {
    const std::filesystem::path final_path(address);
    // A folder of its own, 0700 (mkdtemp), so that no one can connect before the socket's mode is set.
    std::string folder_template = (final_path.parent_path() / (final_path.filename().string() + ".XXXXXX")).string();
    // mkdtemp fills in the X's in place, so folder_template now names the real folder. It lies
    // beside `address` because rename cannot cross file systems.
    if (::mkdtemp(folder_template.data()) == nullptr) {
        throw LauncherError("make the socket's folder", folder_template, system_error_code(errno));
    }
    const std::string private_folder = folder_template;
    const std::string private_path = private_folder + "/s";
    sockaddr_un bound{};
    int listener = -1;
    // `error` is passed by value: errno is read before the clean-up calls can change it. This
    // always throws, so the steps below run only after success.
    const auto fail = [&](std::string_view operation, const std::string& subject, int error) {
        if (listener >= 0) ::close(listener);
        ::unlink(private_path.c_str());
        ::rmdir(private_folder.c_str());
        throw LauncherError(operation, subject, system_error_code(error));
    };
    // The private path is 9 bytes longer than `address` (".XXXXXX" and "/s"), so with a 108-byte
    // sun_path `address` may have at most 98.
    if (!socket_address(private_path, bound)) fail("listen on", address, ENAMETOOLONG);
    listener = new_socket(SOCK_NONBLOCK);
    if (listener < 0) fail("open a socket for", address, errno);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0)
        fail("listen on", address, errno);
    if (::chmod(private_path.c_str(), 0600) != 0) fail("restrict", private_path, errno);
    if (::listen(listener, SOMAXCONN) != 0) fail("listen on", address, errno);
    // Last, so that `address` never names a socket that is not yet restricted and listening. The
    // listener stays bound to the renamed file.
    if (::rename(private_path.c_str(), address.c_str()) != 0) fail("listen on", address, errno);
    ::rmdir(private_folder.c_str());
    return listener;
}

int accept_caller(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

int connect_to_socket(const std::string& address) {
    sockaddr_un target{};
    if (!socket_address(address, target)) return -1;
    const int socket = new_socket(0);
    if (socket < 0) return -1;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

bool send_within(int socket, const std::string& bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!wait_for(socket, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a closed other side into an EPIPE error instead of a SIGPIPE that
        // would end the process. A partial send moves `sent` on and the loop waits again.
        const ssize_t written = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (written > 0) sent += static_cast<std::size_t>(written);
    }
    return true;
}

bool read_line_within(int socket, std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.empty() || line.back() != '\n') {
        if (!wait_for(socket, POLLIN, deadline)) return false;
        char byte = 0;
        // One byte at a time, so that whatever follows the newline stays in the socket for the
        // next read.
        const ssize_t got = ::recv(socket, &byte, 1, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (got == 1) line += byte;
    }
    return true;
}

bool read_waiting(int socket, std::string& bytes, std::size_t most) {
    while (bytes.size() < most) {
        char chunk[256];
        // With `most` 300 and `bytes` empty, the first call asks for 256 bytes and, if all came,
        // the second for 44.
        const std::size_t wanted = std::min(sizeof chunk, most - bytes.size());
        const ssize_t got = ::recv(socket, chunk, wanted, MSG_DONTWAIT);
        // Earlier turns may have appended data before the close was seen, so `bytes` can hold new
        // text even when this returns false.
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

void close_socket(int socket) {
    if (socket >= 0) ::close(socket);
}

#endif
