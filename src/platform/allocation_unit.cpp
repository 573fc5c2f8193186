/*
 * Asks the operating system for the allocation unit of the volume holding a path, and falls back
 * to 4096 when the query fails or gives zero, so the result is never zero.
 */
#include "platform/allocation_unit.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

namespace {

constexpr std::uint64_t usual_unit = 4096;

}  // namespace

#ifdef _WIN32

std::uint64_t allocation_unit(const std::filesystem::path& path) {
    wchar_t volume[MAX_PATH + 1];
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    if (GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1) == 0 ||
        GetDiskFreeSpaceW(volume, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters) == 0) {
        return usual_unit;
    }
    // Widened first, so the product is formed in 64 bits: 8 sectors of 512 bytes give 4096.
    const std::uint64_t unit = std::uint64_t{sectors_per_cluster} * bytes_per_sector;
    return unit != 0 ? unit : usual_unit;
}

#else

std::uint64_t allocation_unit(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0 || info.f_frsize == 0) return usual_unit;
    return info.f_frsize;
}

#endif
