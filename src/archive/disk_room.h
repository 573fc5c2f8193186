#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "archive/unpack_plan.h"

// Room an installation leaves free on the disk it unpacks to, for the rest of the system.
inline constexpr std::uint64_t kept_free_bytes = 64ull << 20;

// a + b, or the largest value when the sum would not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// What the disk of `folder` has free, how much of it an unpacking may fill, and the unit in which
// it hands out room to files.
struct DiskRoom {
    std::uint64_t available;
    std::uint64_t usable;
    std::uint64_t unit;
};

// Throws LauncherError when the disk cannot be asked.
DiskRoom disk_room(const std::filesystem::path& folder);

// What a member takes of the disk: its bytes rounded up to whole units, and its entry in its
// folder. Many small files take far more than their bytes.
std::uint64_t allocation(std::uint64_t size, std::uint64_t unit);

// What the members take of a disk that hands out room in `unit`s.
std::uint64_t allocation(const std::vector<PlannedMember>& members, std::uint64_t unit);
