#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// How a member's bytes are stored in the archive: the two methods releases use, or anything else
// (another method, or encryption), which is left to libzip.
enum class StoredAs : unsigned char { stored, deflated, other };

// One archive member as the unpacking sees it: where it lands (relative to the target folder,
// never empty, with the platform's separators; a view of text the caller keeps, such as
// TextBlocks, rather than a path or a string each, which cost several times the memory for
// archives of many thousand members), whether it is a folder, its size and how it is stored, read
// once when the unpacking is planned. Where its data lie and their checksum stay in the archive's
// directory entry `index`.
struct PlannedMember {
    std::uint64_t index = 0;  // in the archive
    std::basic_string_view<std::filesystem::path::value_type> relative;
    bool is_folder = false;
    std::uint64_t size = 0;  // unpacked
    StoredAs stored_as = StoredAs::other;
    unsigned mode = 0;  // the Unix mode the archive records, or 0
};

// How several threads share an unpacking. `folders` holds every folder the members need, each
// once and every parent before its children, so they can be made before any file is written.
// `jobs` holds the files to write, as positions in the member list: each large member is a job
// of its own, the largest first, so that one large member does not end last; the small ones
// follow in short runs of one folder each, in archive order within it, and runs of different
// folders alternate, so that threads taking the next job write into different folders. Of
// members landing on the same file (the same path, or on Windows one that differs only in case or
// in trailing dots and blanks: see file_name_key) only the last one in the archive is kept, as it
// would win when unpacking one after the other.
struct UnpackPlan {
    std::vector<std::filesystem::path> folders;
    std::vector<std::vector<std::size_t>> jobs;
};

UnpackPlan plan_unpack(const std::vector<PlannedMember>& members);
