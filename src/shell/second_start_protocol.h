#pragma once

#include <QByteArray>
#include <cstddef>

// What the two sides of a second start say, and the limits the running launcher keeps to; for
// the two ways of carrying it (Qt's local sockets on Windows, the system's socket file elsewhere).

inline constexpr int connect_timeout_ms = 2000;
inline constexpr int connect_retry_ms = 50;
// The first launcher answers from its event loop, which a loaded machine may be slow to run.
inline constexpr int answer_timeout_ms = 5000;

// A second start sends its line as soon as it is connected: a caller that sends none within this
// time is dropped, and no more than max_callers are held at once, so that callers that connect and
// stay idle cannot take all of the launcher's files (Save would fail for want of one).
inline constexpr int caller_line_timeout_ms = 1000;
inline constexpr std::size_t max_callers = 8;
// The request line and some slack: a caller's bytes beyond that are not read.
inline constexpr std::size_t caller_read_limit = 64;

inline const QByteArray request_line = "raise\n";
inline const QByteArray answer_line = "raised\n";

// In the running launcher, for a caller's first line: raises its window (the main window or,
// before that, the splash) and gives the answer to send when `line` is request_line; empty for
// any other line.
QByteArray answer_to(const QByteArray& line);

// The report of a socket that cannot be opened; the launcher goes on without it.
void report_no_listening(const QString& address, const QString& reason);
