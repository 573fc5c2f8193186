/*
 * Compares the volume each path lies on: the mount point's path on Windows, the device number of
 * stat elsewhere.
 */
#include "platform/same_volume.h"

#ifdef _WIN32
#include <wchar.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef _WIN32

namespace {

// GetVolumePathNameW answers for any path text, existing or not.
bool volume_of(const std::filesystem::path& path, wchar_t (&volume)[MAX_PATH + 1]) {
    // The attributes are asked for first because the volume call alone would accept a missing
    // entry.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
           GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1) != 0;
}

}  // namespace

bool on_same_volume(const std::filesystem::path& first, const std::filesystem::path& second) {
    wchar_t first_volume[MAX_PATH + 1], second_volume[MAX_PATH + 1];
    // Volume paths are compared without regard to case, since "C:\" and "c:\" name the same
    // volume.
    return volume_of(first, first_volume) && volume_of(second, second_volume) &&
           _wcsicmp(first_volume, second_volume) == 0;
}

#else

bool on_same_volume(const std::filesystem::path& first, const std::filesystem::path& second) {
    struct stat first_info {
    }, second_info{};
    return ::stat(first.c_str(), &first_info) == 0 && ::stat(second.c_str(), &second_info) == 0 &&
           first_info.st_dev == second_info.st_dev;
}

#endif
