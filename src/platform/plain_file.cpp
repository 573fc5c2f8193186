#include "platform/plain_file.h"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EIO;
    }
}

// CREATE_NEW fails on any entry of that name, a link included, and the reparse-point flag keeps
// the open from ever following one: a link made after the check below cannot take the data.
HANDLE create_new_file(const std::filesystem::path& file) {
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::FILE* create_plain_file(const std::filesystem::path& file, unsigned) {
    HANDLE handle = create_new_file(file);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            // A link to a folder is removed as a folder entry; a real folder stays and the open fails.
            if (is_folder && !is_link) {
                errno = EEXIST;
                return nullptr;
            }
            if (!(is_folder ? RemoveDirectoryW(file.c_str()) : DeleteFileW(file.c_str()))) {
                errno = errno_of(GetLastError());
                return nullptr;
            }
        }
        // An entry that reappeared since fails here as well.
        handle = create_new_file(file);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        errno = EIO;
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        const int reason = errno;
        _close(descriptor);
        errno = reason;
    }
    return stream;
}

std::FILE* open_plain_file_to_append(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return nullptr;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        errno = EACCES;
        return nullptr;
    }
    return _wfopen(file.c_str(), L"ab");
}

#else

std::FILE* create_plain_file(const std::filesystem::path& file, unsigned mode) {
    // O_EXCL: an entry of that name (a link included) fails the open instead of taking the data. A
    // new name, the usual case of an unpacking, costs that one call.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = ::open(file.c_str(), flags, static_cast<mode_t>(mode));
    if (descriptor < 0 && errno == EEXIST) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) return nullptr;
        if (S_ISDIR(info.st_mode)) {
            errno = EEXIST;
            return nullptr;
        }
        if (::unlink(file.c_str()) != 0) return nullptr;
        // An entry that reappeared since fails here as well.
        descriptor = ::open(file.c_str(), flags, static_cast<mode_t>(mode));
    }
    if (descriptor < 0) return nullptr;
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (stream == nullptr) {
        const int reason = errno;
        ::close(descriptor);
        errno = reason;
    }
    return stream;
}

std::FILE* open_plain_file_to_append(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat info {};
    const bool looked = ::fstat(descriptor, &info) == 0;
    if (!looked || !S_ISREG(info.st_mode)) {
        const int reason = looked ? EACCES : errno;
        ::close(descriptor);
        errno = reason;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(descriptor, "ab");
    if (stream == nullptr) {
        const int reason = errno;
        ::close(descriptor);
        errno = reason;
    }
    return stream;
}

#endif

bool write_plain(std::FILE* file, const char* data, std::size_t length) {
#ifdef _WIN32
    const int descriptor = _fileno(file);
#else
    const int descriptor = ::fileno(file);
#endif
    while (length > 0) {
#ifdef _WIN32
        const int written = _write(descriptor, data, static_cast<unsigned>(std::min<std::size_t>(length, 1u << 30)));
#else
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR) continue;
#endif
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}
