/*
 * Reads a whole file into a string, with one build of the same function for Windows and one for
 * POSIX. The Windows build asks for the file's kind by path and then opens it; the POSIX build
 * opens first and asks the open descriptor. An empty file gives an empty string, while a failure
 * gives no value and fills `reason`, which success leaves untouched.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#include <sstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* not_regular = "not a regular file";

}  // namespace

#ifdef _WIN32

std::optional<std::string> read_regular_file(const fs::path& file, bool follow_links, std::string& reason) {
    // Windows has no fifo in a folder; a named pipe lives apart, under \\.\pipe.
    std::error_code error;
    const fs::file_status status = follow_links ? fs::status(file, error) : fs::symlink_status(file, error);
    if (error) {
        reason = error.message();
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        reason = not_regular;
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    // Inserting from an empty buffer sets the fail bit of `content`, not of `in`, so a file of
    // zero bytes passes this test.
    if (!in || in.bad()) {
        reason = "could not read the file";
        return std::nullopt;
    }
    return content.str();
}

#else

std::optional<std::string> read_regular_file(const fs::path& file, bool follow_links, std::string& reason) {
    // O_NONBLOCK: opening a fifo for reading returns at once instead of waiting for a writer.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    const int descriptor = ::open(file.c_str(), flags);
    if (descriptor < 0) {
        // With O_NOFOLLOW, open answers ELOOP when the last part of the path is a link; links
        // among the folders before it are still followed.
        reason = errno == ELOOP ? "a link, not a regular file" : std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    std::string bytes;
    // Asked of the descriptor, not the path, so the kind tested belongs to the very file that is
    // read.
    if (::fstat(descriptor, &info) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        reason = not_regular;
    } else {
        char buffer[16 * 1024];
        for (;;) {
            // One read may bring less than the buffer holds, so only 0 marks the end; a read
            // interrupted by a signal is repeated.
            const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                ::close(descriptor);
                return bytes;
            } else if (errno != EINTR) {
                reason = std::strerror(errno);
                break;
            }
        }
    }
    ::close(descriptor);
    // Bytes gathered before a failed read are dropped: the caller gets the whole file or nothing.
    return std::nullopt;
}

#endif
