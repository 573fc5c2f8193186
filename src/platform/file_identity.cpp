#include "platform/file_identity.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <limits>
#else
#include <fcntl.h>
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

// FILETIME counts 100 ns steps since 1601. Nanoseconds since 1601 would overflow 64 bits in 1893,
// so stamps count from 1970, as elsewhere; a time beyond what they hold (before 1678, after 2261)
// is held at the nearest one they do.
constexpr std::int64_t steps_from_1601_to_1970 = 116444736000000000;

std::chrono::nanoseconds from_file_time(FILETIME time) {
    constexpr std::int64_t most_steps = std::numeric_limits<std::int64_t>::max() / 100;
    const std::uint64_t steps = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const auto since_1601 =
        static_cast<std::int64_t>(std::min<std::uint64_t>(steps, std::numeric_limits<std::int64_t>::max()));
    return std::chrono::nanoseconds(std::clamp(since_1601 - steps_from_1601_to_1970, -most_steps, most_steps) * 100);
}

FILETIME to_file_time(std::chrono::nanoseconds since_1970) {
    const std::int64_t steps = std::max<std::int64_t>(since_1970.count() / 100 + steps_from_1601_to_1970, 0);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(steps);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(steps) >> 32);
    return time;
}

FileStamp stamp_of(const BY_HANDLE_FILE_INFORMATION& information) {
    return FileStamp{(static_cast<std::uintmax_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow,
                     from_file_time(information.ftLastWriteTime)};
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
    return stamp_of(*information);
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

bool set_modified_time(const std::filesystem::path& path, std::chrono::nanoseconds modified, std::error_code& error) {
    HANDLE file =
        CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return false;
    }
    const FILETIME time = to_file_time(modified);
    const bool set = SetFileTime(file, nullptr, nullptr, &time) != 0;
    if (set) {
        error.clear();
    } else {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
    }
    CloseHandle(file);
    return set;
}

std::optional<EntryState> file_state(const std::filesystem::path& path, std::error_code& error) {
    const auto information = file_information(path, error);
    if (!information) {
        const DWORD code = static_cast<DWORD>(error.value());
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return std::nullopt;
        error.clear();
        return EntryState{};
    }
    if ((information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryState{EntryKind::folder, {}};
    return EntryState{EntryKind::file, stamp_of(*information)};
}

std::optional<EntryState> entry_state(const std::filesystem::path& path, std::error_code& error) {
    if (is_link(path)) {
        error.clear();
        return EntryState{EntryKind::link, {}};
    }
    return file_state(path, error);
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

bool set_modified_time(const std::filesystem::path& path, std::chrono::nanoseconds modified, std::error_code& error) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(modified);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds.count());
    times[1].tv_nsec = static_cast<long>((modified - seconds).count());
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    error.clear();
    return true;
}

namespace {

// `look` is stat or lstat.
std::optional<EntryState> state_by(int (*look)(const char*, struct stat*), const std::filesystem::path& path,
                                   std::error_code& error) {
    struct stat status;
    if (look(path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            error.assign(errno, std::generic_category());
            return std::nullopt;
        }
        error.clear();
        return EntryState{};
    }
    error.clear();
    if (S_ISLNK(status.st_mode)) return EntryState{EntryKind::link, {}};
    if (S_ISDIR(status.st_mode)) return EntryState{EntryKind::folder, {}};
    if (!S_ISREG(status.st_mode)) return EntryState{EntryKind::other, {}};
    return EntryState{EntryKind::file, {static_cast<std::uintmax_t>(status.st_size), from_timespec(status.st_mtim)}};
}

}  // namespace

std::optional<EntryState> entry_state(const std::filesystem::path& path, std::error_code& error) {
    return state_by(lstat, path, error);
}

std::optional<EntryState> file_state(const std::filesystem::path& path, std::error_code& error) {
    return state_by(stat, path, error);
}

#endif

bool entry_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}
