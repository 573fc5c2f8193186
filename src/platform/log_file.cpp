#include "platform/log_file.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/console.h"
#include "platform/entry_state.h"
#include "platform/launcher_error.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Null while no log is open. The stream is owned here; copy_lines_to is merely given the pointer.
std::FILE* open_file = nullptr;
fs::path open_file_path;

constexpr const char* link_reason = "it is a link, and the log is never written through a link";
constexpr const char* hard_link_reason =
    "the file has other names too (a hard link), and the log is never written through a link";

[[noreturn]] void fail_open(const fs::path& file, const std::string& reason) {
    throw LauncherError("open log", file, reason);
}

#ifdef _WIN32

// The entry itself is opened (FILE_FLAG_OPEN_REPARSE_POINT), so a link is seen, never followed.
// Binary, so the file holds the very bytes of each line.
std::FILE* open_for_appending(const fs::path& file) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes writes land at the file's end. OPEN_ALWAYS
    // creates a missing file and keeps the contents of an existing one.
    HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail_open(file, windows_reason(GetLastError()));
    BY_HANDLE_FILE_INFORMATION information{};
    std::string refusal;
    if (!GetFileInformationByHandle(handle, &information)) {
        refusal = windows_reason(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refusal = link_reason;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = "a folder is in its place";
    } else if (information.nNumberOfLinks > 1) {
        refusal = hard_link_reason;
    }
    // From here the descriptor owns the handle, and after _fdopen the stream owns the descriptor:
    // each failure closes the outermost owner alone, or the handle would be closed twice.
    const int descriptor =
        refusal.empty() ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY) : -1;
    if (descriptor < 0) {
        CloseHandle(handle);
        fail_open(file, refusal.empty() ? system_reason(errno) : refusal);
    }
    std::FILE* stream = _fdopen(descriptor, "ab");
    if (stream == nullptr) {
        // Saved first, as _close may change errno.
        const int reason = errno;
        _close(descriptor);
        fail_open(file, system_reason(reason));
    }
    return stream;
}

#else

std::FILE* open_for_appending(const fs::path& file) {
    // O_NOFOLLOW: a link in its place, even one leading nowhere, fails the open instead of
    // taking the lines. O_CLOEXEC: a program the launcher starts gets the log only as its output
    // (start_program), never as a handle of its own. O_NONBLOCK: a fifo in its place fails at once
    // instead of waiting for a reader; it is taken off again once the file is known to be a plain
    // one.
    const int descriptor =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // ENXIO: a fifo that no one reads.
    if (descriptor < 0) {
        fail_open(file, errno == ELOOP ? link_reason : errno == ENXIO ? "not a plain file" : system_reason(errno));
    }
    struct stat information {};
    std::string refusal;
    if (::fstat(descriptor, &information) != 0) {
        refusal = system_reason(errno);
    } else if (!S_ISREG(information.st_mode)) {
        refusal = "not a plain file";
    } else if (information.st_nlink > 1) {
        refusal = hard_link_reason;
    } else if (::fcntl(descriptor, F_SETFL, O_APPEND) != 0) {
        refusal = system_reason(errno);
    }
    std::FILE* stream = refusal.empty() ? ::fdopen(descriptor, "ab") : nullptr;
    if (stream == nullptr) {
        if (refusal.empty()) refusal = system_reason(errno);
        ::close(descriptor);
        fail_open(file, refusal);
    }
    return stream;
}

#endif

void set_large_log_aside(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size <= log_file_limit) return;
    fs::path older = file;
    older += ".1";
    fs::rename(file, older, error);
    if (error) throw LauncherError("set the old log aside", file, error);
}

}  // namespace

void start_log_file(const fs::path& file) {
    // Before anything is renamed, and named as what it is; the open checks again, on what it opened.
    if (is_link(file)) fail_open(file, link_reason);
    set_large_log_aside(file);
    std::FILE* opened = open_for_appending(file);
    // After the open, which may throw, and before copy_lines_to, since stopping resets the copying
    // to null and would cut off the new stream.
    stop_log_file();
    copy_lines_to(opened);
    open_file = opened;
    open_file_path = file;
}

void stop_log_file() {
    if (open_file == nullptr) return;
    // Before the close, so that no line goes to a closed stream.
    copy_lines_to(nullptr);
    std::fclose(open_file);
    open_file = nullptr;
    open_file_path.clear();
}

fs::path log_file_path() { return open_file_path; }

#ifndef _WIN32
int log_file_descriptor() { return open_file != nullptr ? ::fileno(open_file) : -1; }
#endif
