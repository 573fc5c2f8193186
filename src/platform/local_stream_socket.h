#pragma once

#ifndef _WIN32

#include <chrono>
#include <cstddef>
#include <string>

// The system's local stream sockets (a socket file), for the one on which a running launcher
// answers a second start. Every descriptor is close-on-exec: a game the launcher starts must not
// hold its socket. Qt's local sockets speak the same protocol, so either side may be Qt's.

// Listens at the socket file `address`, reachable by this user only: the socket is made under a
// fresh folder of its own beside `address`, which no one else may enter, given mode 0600, and
// only then renamed onto `address`, replacing a socket a launcher that ended left there. The
// descriptor is non-blocking. Throws LauncherError.
int listen_at(const std::string& address);

// A caller waiting on `listener`, non-blocking; -1 when none waits or the caller cannot be taken
// (no file left for it).
int accept_caller(int listener);

// Connects to the socket file `address`; -1 when nothing listens there.
int connect_to_socket(const std::string& address);

// Writes all of `bytes` within `limit`; false when it could not.
bool send_within(int socket, const std::string& bytes, std::chrono::milliseconds limit);

// Reads into `line` until it ends with "\n" or the other side closed, waiting at most `limit` in
// all; false when no whole line came.
bool read_line_within(int socket, std::string& line, std::chrono::milliseconds limit);

// Appends to `bytes` what waits on the non-blocking `socket`, until `bytes` holds `most`; false
// once the other side closed (or the socket failed).
bool read_waiting(int socket, std::string& bytes, std::size_t most);

// Closes `socket`, when it is one (not -1).
void close_socket(int socket);

#endif
