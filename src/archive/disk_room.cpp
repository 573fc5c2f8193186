/*
 * Works out how much an unpacking may write to a disk and how much its members will take there.
 * Sums that would overflow stick at the largest value, so an absurd size looks too big and not
 * small.
 */
#include "archive/disk_room.h"

#include <limits>
#include <system_error>

#include "platform/allocation_unit.h"
#include "platform/launcher_error.h"

namespace fs = std::filesystem;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

DiskRoom disk_room(const fs::path& folder) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error) throw LauncherError("unpack into", folder, error);
    // At or below the reserve nothing is usable; a plain subtraction would wrap to a huge number.
    return {.available = space.available,
            .usable = space.available > kept_free_bytes ? space.available - kept_free_bytes : 0,
            .unit = allocation_unit(folder)};
}

std::uint64_t allocation(std::uint64_t size, std::uint64_t unit) {
    constexpr std::uint64_t entry_overhead = 64;
    // `unit` must not be 0. With 4096, a size of 4097 takes 2 units, 8256 bytes with the overhead;
    // an empty file takes 64.
    const std::uint64_t units = size / unit + (size % unit != 0 ? 1 : 0);
    return units > (std::numeric_limits<std::uint64_t>::max() - entry_overhead) / unit
               ? std::numeric_limits<std::uint64_t>::max()
               : units * unit + entry_overhead;
}

std::uint64_t allocation(const std::vector<PlannedMember>& members, std::uint64_t unit) {
    std::uint64_t total = 0;
    for (const PlannedMember& member : members) total = saturating_add(total, allocation(member.size, unit));
    return total;
}
