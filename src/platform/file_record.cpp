#include "platform/file_record.h"

#ifdef _WIN32
#include <algorithm>
#include <cstdint>
#include <limits>
#else
#include <cerrno>
#endif

#ifdef _WIN32

// No access rights asked: it works even where reading the contents does not. Backup semantics let
// the call open a folder.
std::optional<FileRecord> file_record(const std::filesystem::path& path, std::error_code& error) {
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

namespace {

// FILETIME counts 100 ns steps since 1601. Nanoseconds since 1601 would overflow 64 bits in 1893,
// so stamps count from 1970, as elsewhere; a time beyond what they hold (before 1678, after 2261)
// is held at the nearest one they do.
constexpr std::int64_t steps_from_1601_to_1970 = 116444736000000000;

}  // namespace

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

FileStamp stamp_of(const FileRecord& record) {
    return FileStamp{(static_cast<std::uintmax_t>(record.nFileSizeHigh) << 32) | record.nFileSizeLow,
                     from_file_time(record.ftLastWriteTime)};
}

#else

std::optional<FileRecord> file_record(const std::filesystem::path& path, std::error_code& error) {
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

FileStamp stamp_of(const FileRecord& record) {
    return FileStamp{static_cast<std::uintmax_t>(record.st_size), from_timespec(record.st_mtim)};
}

#endif
