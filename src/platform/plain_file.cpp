#include "platform/plain_file.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

std::FILE* create_plain_file(const std::filesystem::path& file, unsigned) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A link to a folder is removed as a folder entry; a real folder stays and the open fails.
        const bool removed = is_folder ? (!is_link || RemoveDirectoryW(file.c_str())) : DeleteFileW(file.c_str());
        if (!removed) {
            errno = EACCES;
            return nullptr;
        }
    }
    return _wfopen(file.c_str(), L"wb");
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
