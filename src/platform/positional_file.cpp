/*
 * Reads a file at given offsets, once with Windows calls and once with POSIX ones behind the same
 * members. The constructor opens the file or throws, so the other members can rely on an open
 * handle until the destructor closes it. Each read passes its own offset, and the loop goes on
 * until the request is filled or the file ends.
 */
#include "platform/positional_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/launcher_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

PositionalFile::PositionalFile(const std::filesystem::path& file) : path_(file) {
    // Shared for writing and removal: the download writes the file while it is being read.
    handle_ = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW signals failure with this value, not with null.
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        throw LauncherError("read", file, windows_reason(GetLastError()));
    }
}

PositionalFile::~PositionalFile() { CloseHandle(handle_); }

std::size_t PositionalFile::read_at(std::uint64_t offset, char* out, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        OVERLAPPED at{};
        // The offset goes in two 32-bit halves: 5368709120 (5 GiB) gives OffsetHigh 1 and Offset
        // 1073741824.
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        // ReadFile takes a 32-bit length, so a longer request is read in pieces of at most 1 GiB.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle_, out + done, wanted, &got, &at)) {
            const DWORD code = GetLastError();
            // A read that starts at the end is reported as an error, but here it only means a
            // short count.
            if (code == ERROR_HANDLE_EOF) break;
            throw LauncherError("read", path_, windows_reason(code));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::uint64_t PositionalFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) throw LauncherError("read", path_, windows_reason(GetLastError()));
    return static_cast<std::uint64_t>(size.QuadPart);
}

#else

PositionalFile::PositionalFile(const std::filesystem::path& file) : path_(file) {
    // Closed on exec, so a program started by this one does not inherit the descriptor.
    descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) throw LauncherError("read", file, system_error_code(errno));
}

PositionalFile::~PositionalFile() { ::close(descriptor_); }

std::size_t PositionalFile::read_at(std::uint64_t offset, char* out, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(descriptor_, out + done, length - done, static_cast<off_t>(offset + done));
        // A signal came before anything was read; the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw LauncherError("read", path_, system_error_code(errno));
        // Without this stop, the loop would never leave the end of the file.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::uint64_t PositionalFile::size() const {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) throw LauncherError("read", path_, system_error_code(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

#endif
