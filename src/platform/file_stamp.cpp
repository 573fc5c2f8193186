/*
 * Reads and sets modification times on one scale, nanoseconds since 1970, so stamps and clock
 * readings can be compared. Reading goes through the shared file record; setting calls the system
 * directly and follows links.
 */
#include "platform/file_stamp.h"

#include "platform/file_record.h"

#ifndef _WIN32
#include <fcntl.h>

#include <cerrno>
#include <ctime>
#endif

std::optional<FileStamp> file_stamp(const std::filesystem::path& path, std::error_code& error) {
    const std::optional<FileRecord> record = file_record(path, error);
    if (!record) return std::nullopt;
    return stamp_of(*record);
}

#ifdef _WIN32

std::chrono::nanoseconds stamp_clock_now() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return from_file_time(now);
}

bool set_modified_time(const std::filesystem::path& path, std::chrono::nanoseconds modified, std::error_code& error) {
    // Only the right to change attributes is asked, not to write contents. Backup semantics let a
    // folder be opened too.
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
        // The error is read before CloseHandle, which could replace it.
        error.assign(static_cast<int>(GetLastError()), std::system_category());
    }
    CloseHandle(file);
    return set;
}

#else

std::chrono::nanoseconds stamp_clock_now() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return from_timespec(now);
}

bool set_modified_time(const std::filesystem::path& path, std::chrono::nanoseconds modified, std::error_code& error) {
    // Rounding down keeps the nanosecond part from 0 to 999999999, as utimensat demands, even
    // before 1970: -1.5 s becomes -2 s and 500000000 ns. Truncation would give -1 s and a negative
    // rest.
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

#endif
