#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file_stamp.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <time.h>
#endif

// The system's own record of what a path leads to, read in one call: the identity, the stamp and
// the entry kind are each a part of it. For the platform's file lookups only.
#ifdef _WIN32
using FileRecord = BY_HANDLE_FILE_INFORMATION;
#else
using FileRecord = struct stat;
#endif

// The record of what `path` leads to, links followed; empty with `error` set when it cannot be read.
std::optional<FileRecord> file_record(const std::filesystem::path& path, std::error_code& error);

// The size and modification time a record holds.
FileStamp stamp_of(const FileRecord& record);

#ifdef _WIN32
// FILETIME to and from the scale of FileStamp::modified.
std::chrono::nanoseconds from_file_time(FILETIME time);
FILETIME to_file_time(std::chrono::nanoseconds since_1970);
#else
std::chrono::nanoseconds from_timespec(const timespec& time);
#endif
