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

std::FILE* create_plain_file(const std::filesystem::path& file) {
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

#else

std::FILE* create_plain_file(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(file.c_str()) != 0) return nullptr;
    // O_EXCL: an entry that reappeared since (a link included) fails the open instead of taking the data.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (stream == nullptr) {
        const int reason = errno;
        ::close(descriptor);
        errno = reason;
    }
    return stream;
}

#endif
