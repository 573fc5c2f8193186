#pragma once

#include <cstdint>
#include <filesystem>

// A log file beside the launcher's data, for a player who started it from a menu and so never
// sees its standard streams. It holds the same lines, appended run after run.

// A log larger than this at start-up is set aside, so the file never grows without end.
inline constexpr std::uintmax_t log_file_limit = 1024 * 1024;

// Windows starts the launcher as a windowed program, whose standard output nobody sees unless it
// was started from a console: there every launcher folder keeps the log file, not only the user's.
#ifdef _WIN32
inline constexpr bool log_file_in_every_folder = true;
#else
inline constexpr bool log_file_in_every_folder = false;
#endif

// Renames `file` to "<file>.1" (replacing an older one) when it is larger than log_file_limit,
// then opens it for appending and copies every later log line and report into it. A log file
// opened before is closed. The file is never written through a link: a `file` that is a
// symbolic link (a junction or another reparse point on Windows), or a plain file with other
// names too (a hard link), is left as it is and fails, as does anything but a plain file.
// Throws LauncherError.
void start_log_file(const std::filesystem::path& file);

// Stops the copying and closes the log file, if one is open.
void stop_log_file();

// The log file lines are copied into, or an empty path when none is open.
std::filesystem::path log_file_path();

#ifndef _WIN32
// The open log file's descriptor (appending), or -1 when none is open: a started program's output
// goes into it. Valid until the log file is stopped or another is started.
int log_file_descriptor();
#endif
