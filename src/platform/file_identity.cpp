#include "platform/file_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#endif

#ifdef _WIN32

namespace {

// One call gives both the identity and the stamp. No access rights asked: it works even where
// reading the contents does not. Backup semantics let the call open a folder.
std::optional<BY_HANDLE_FILE_INFORMATION> file_information(const std::filesystem::path& path, std::error_code& error) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool read = GetFileInformationByHandle(file, &information) != 0;
    if (!read) error.assign(static_cast<int>(GetLastError()), std::system_category());
    CloseHandle(file);
    if (!read) return std::nullopt;
    error.clear();
    return information;
}

// FILETIME counts 100 ns steps.
std::chrono::nanoseconds from_file_time(FILETIME time) {
    const std::uint64_t steps = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(steps) * 100);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error) {
    const auto information = file_information(path, error);
    if (!information) return std::nullopt;
    return FileIdentity{information->dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information->nFileIndexHigh) << 32) | information->nFileIndexLow};
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path, std::error_code& error) {
    const auto information = file_information(path, error);
    if (!information) return std::nullopt;
    return FileStamp{(static_cast<std::uintmax_t>(information->nFileSizeHigh) << 32) | information->nFileSizeLow,
                     from_file_time(information->ftLastWriteTime)};
}

std::chrono::nanoseconds stamp_clock_now() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return from_file_time(now);
}

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    // For a reparse point the find data carry its tag in dwReserved0.
    return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

#else

namespace {

std::optional<struct stat> file_status(const std::filesystem::path& path, std::error_code& error) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    return status;
}

std::chrono::nanoseconds from_timespec(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error) {
    const auto status = file_status(path, error);
    if (!status) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status->st_dev), static_cast<std::uint64_t>(status->st_ino)};
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path, std::error_code& error) {
    const auto status = file_status(path, error);
    if (!status) return std::nullopt;
    return FileStamp{static_cast<std::uintmax_t>(status->st_size), from_timespec(status->st_mtim)};
}

std::chrono::nanoseconds stamp_clock_now() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return from_timespec(now);
}

bool is_link(const std::filesystem::path& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

#endif
