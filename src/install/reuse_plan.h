#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_directory.h"
#include "net/span_fetch.h"

// A file of an installed version whose bytes a new version may take instead of fetching them: its
// place, its path below its version folder ('/'-separated, as unpacked), and the size and CRC-32
// its version's record gives.
struct ReusableFile {
    std::filesystem::path file;
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// Which members of a release archive are taken from installed files: by directory entry, the
// position in `reusable` of the file to copy, or none for a member to fetch.
struct ReusePlan {
    std::vector<std::optional<std::size_t>> source;
    std::uint64_t reused_bytes = 0;
};

// Matches each file member of `directory` with a reusable file of the same size and CRC-32: one of
// the same path below the release's top folder `tag` first, any other after. A member outside
// that folder, a folder, and each of several members landing on one file are fetched.
ReusePlan plan_reuse(const ArchiveDirectory& directory, const std::string& tag,
                     const std::vector<ReusableFile>& reusable);

// The byte spans of the archive that hold the records of the file members still to fetch (those
// not `in_place`, by directory entry), each from its local header to where `ends` says it ends, in
// the archive's order; members whose spans touch, or lie closer than `gap` bytes, share one.
std::vector<ByteSpan> spans_to_fetch(const ArchiveDirectory& directory, const std::vector<std::uint64_t>& ends,
                                     const std::vector<bool>& in_place, std::uint64_t gap = 16 * 1024);
