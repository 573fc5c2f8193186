#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/layout.h"

// What an installation knew of each file it put into a version: enough to tell, before a launch,
// which files changed since, and to fetch one again from the release archive by its byte span
// (or to take it from another version that recorded the same bytes).
struct RecordedMember {
    std::string path;  // below the version folder, '/'-separated, as unpacked
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t mode = 0;  // the archive's POSIX mode bits, 0 when it gave none
    // Where the member lies in the release archive.
    std::uint64_t local_header_offset = 0;
    std::uint64_t packed_size = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    // The installed file's modification time once written, on FileStamp's scale.
    std::int64_t modified_ns = 0;
    bool operator==(const RecordedMember&) const = default;
};

struct VersionRecord {
    std::string tag;  // the release the version was installed from
    // The version folder's identity (FileIdentity) when installed, both 0 when unknown: a folder
    // made anew under the same name (the version deleted by hand, another one put there) is not
    // the one the record speaks of.
    std::uint64_t folder_device = 0;
    std::uint64_t folder_file = 0;
    std::uint64_t archive_size = 0;
    // The archive's validators when the download kept them; empty otherwise.
    std::string etag;
    std::string last_modified;
    std::vector<RecordedMember> members;
    bool operator==(const VersionRecord&) const = default;
};

// Where `member` lies in the version folder `folder`.
std::filesystem::path recorded_member_file(const std::filesystem::path& folder, const RecordedMember& member);

// The file that holds the record of the version `name`: "versions"/"<name>.quillmere-record", a
// file, so that the version listing never shows it.
std::filesystem::path version_record_path(const StoreLayout& store, const std::string& name);

// Writes `record` into `file` whole and durably (replace_whole_file), replacing an older one.
// Throws LauncherError.
void write_version_record(const std::filesystem::path& file, const VersionRecord& record);

// The record `file` holds, or nothing when there is no such file (a version installed before
// records were kept). Throws LauncherError for a record that cannot be read or is not whole and
// well formed: a truncated, edited or garbled one.
std::optional<VersionRecord> read_version_record(const std::filesystem::path& file);

// Moves the record of version `from` to version `to`, when there is one. Throws LauncherError.
void move_version_record(const StoreLayout& store, const std::string& from, const std::string& to);

// Removes the record of version `name`, when there is one. Throws LauncherError.
void remove_version_record(const StoreLayout& store, const std::string& name);
