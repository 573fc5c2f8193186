#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/text_blocks.h"
#include "archive/zip_records.h"
#include "platform/positional_file.h"

// One member as the archive's central directory lists it. Its names are held by the directory's
// `names`, once each: most names read as they are, and then both are the same text.
struct DirectoryEntry {
    std::string_view name;       // the bytes the archive holds
    std::string_view path_name;  // the name they stand for (decode_member_name)
    MemberFields fields;
    std::uint64_t local_offset = 0;  // of its local header
    unsigned mode = 0;               // the Unix mode the archive records, or 0
};

// What the central directory at an archive's end says.
struct ArchiveDirectory {
    std::vector<DirectoryEntry> entries;  // in the directory's order, which is the archive's
    std::uint64_t offset = 0;             // where the directory starts: every member lies before it
    TextBlocks<char> names{};             // the text of the entries' names
};

// Where the central directory lies and how many entries it has, as the end records say.
struct DirectoryPlace {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t end = 0;  // where the end records begin: the directory must end before
};

// Reads the end records of `archive` (the zip64 ones included), the last 64 KiB or so of it and
// nothing of the directory itself. Throws LauncherError as read_archive_directory does.
DirectoryPlace read_directory_place(const PositionalFile& archive);

// Reads the central directory of `archive` (zip64 archives included), reading no more than the
// directory itself. Throws LauncherError ("unpack", the archive): "not a ZIP archive" when it has
// no end record, "malformed archive: ..." when its records do not hold together.
ArchiveDirectory read_archive_directory(const PositionalFile& archive);

// Where each member's records must end: the next member's local header (in the order of their
// offsets) or the directory. Throws LauncherError "malformed archive: its members' data overlap"
// for members that share bytes: two entries at one offset, or one whose local header (at least
// as long as its name) and data run into the next. Such entries would read the same bytes again,
// which lets a small archive unpack to any size. Indexed like `directory.entries`.
std::vector<std::uint64_t> member_ends(const ArchiveDirectory& directory, const std::filesystem::path& archive);

// Throws LauncherError naming the member when its local header (`local_name`, as decode_member_name
// reads it from that header, and `local`) and its directory entry disagree on its name, method,
// sizes or checksum; the sizes and checksum are
// compared only where the local header gives them (it has no data descriptor).
void check_local_header(const DirectoryEntry& entry, std::string_view local_name, const MemberFields& local);
