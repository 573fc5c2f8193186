/*
 * Redirects a standard stream at descriptor level into a file in the object's own temp folder, and
 * puts the saved duplicate back on destruction. Stdio buffers outlive a descriptor switch, so the
 * constructor, the destructor and each read of the capture flush before they go on.
 */
#include "support/captured_output.h"

#include <fcntl.h>

#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int duplicate_fd(int fd) { return _dup(fd); }
int replace_fd(int from, int to) { return _dup2(from, to); }
int close_fd(int fd) { return _close(fd); }
// Binary, so a test reads the bytes the program wrote, before any console would translate them.
int open_capture_file(const std::filesystem::path& file) {
    return _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#else
int duplicate_fd(int fd) { return dup(fd); }
int replace_fd(int from, int to) { return dup2(from, to); }
int close_fd(int fd) { return close(fd); }
int open_capture_file(const std::filesystem::path& file) {
    return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
#endif

}  // namespace

CapturedOutput::CapturedOutput(int stream_fd) : stream_fd_(stream_fd), saved_fd_(duplicate_fd(stream_fd)) {
    // Text buffered before the capture would otherwise be flushed later, into the capture file.
    std::fflush(nullptr);
    const int file = open_capture_file(folder_ / "captured");
    if (saved_fd_ < 0 || file < 0 || replace_fd(file, stream_fd_) < 0) {
        throw std::runtime_error("could not capture output");
    }
    // The stream's descriptor now refers to the same open file, so this one is spare.
    close_fd(file);
}

CapturedOutput::~CapturedOutput() {
    // Must come before the restore, or text still buffered would go to the real stream.
    std::fflush(nullptr);
    replace_fd(saved_fd_, stream_fd_);
    close_fd(saved_fd_);
}

std::string CapturedOutput::text() const {
    std::fflush(nullptr);
    return read_file(folder_ / "captured");
}

std::string CapturedOutput::text_without_toolkit_lines() const {
    const std::string all = text();
    std::string kept;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        // The newline stays with its line, and a last line without one runs to the end: "a\nb"
        // gives "a\n", then "b".
        end = end == std::string::npos ? all.size() : end + 1;
        const std::string_view line = std::string_view(all).substr(start, end - start);
        if (!line.starts_with("QWARN") && !line.starts_with("QDEBUG")) kept += line;
        start = end;
    }
    return kept;
}
