#include "install/release_record.h"

#include <unordered_map>

#include "archive/archive_directory.h"
#include "archive/member_path.h"
#include "archive/text_blocks.h"
#include "platform/file_name_key.h"
#include "platform/file_stamp.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/positional_file.h"

namespace fs = std::filesystem;

namespace {

bool is_folder_entry(const DirectoryEntry& entry) {
    constexpr unsigned type_mask = 0170000u;
    constexpr unsigned folder_type = 0040000u;
    return entry.path_name.ends_with('/') || entry.path_name.ends_with('\\') || (entry.mode & type_mask) == folder_type;
}

// `relative` below the version folder, '/'-separated whatever the platform's separator.
std::string record_path_text(const fs::path& relative) {
    std::string text;
    for (const fs::path& component : relative) {
        if (!text.empty()) text += '/';
        text += path_text(component);
    }
    return text;
}

}  // namespace

VersionRecord record_unpacked_release(const fs::path& archive, const fs::path& unpacked, const std::string& tag,
                                      const ArchiveValidators& validators) {
    const PositionalFile file(archive);
    const ArchiveDirectory directory = read_archive_directory(file);
    VersionRecord record;
    record.tag = tag;
    record.archive_size = file.size();
    record.etag = validators.etag;
    record.last_modified = validators.last_modified;

    const fs::path tag_folder = path_from_text(tag);
    // Members that land on one file: the last one is the file, in the place of the first. The
    // keys' text is kept in blocks, as the directory keeps its names.
    TextBlocks<fs::path::value_type> keys;
    std::unordered_map<PathTextView, std::size_t> recorded_at;
    recorded_at.reserve(directory.entries.size());
    record.members.reserve(directory.entries.size());
    for (const DirectoryEntry& entry : directory.entries) {
        if (is_folder_entry(entry)) continue;
        // Named as the unpacking names it, whatever code page the archive's bytes are in.
        const fs::path mapped = map_member_path(entry.path_name);
        auto component = mapped.begin();
        if (component == mapped.end() || *component != tag_folder) continue;
        fs::path relative;
        for (++component; component != mapped.end(); ++component) relative /= *component;
        if (relative.empty()) continue;

        std::error_code error;
        const std::optional<FileStamp> stamp = file_stamp(unpacked / relative, error);
        if (!stamp) throw LauncherError("record version", unpacked / relative, error);
        RecordedMember member{.path = record_path_text(relative),
                              .size = entry.fields.size,
                              .crc32 = entry.fields.crc,
                              .mode = entry.mode,
                              .local_header_offset = entry.local_offset,
                              .packed_size = entry.fields.packed_size,
                              .method = entry.fields.method,
                              .modified_ns = static_cast<std::int64_t>(stamp->modified.count())};
        const fs::path::string_type key = file_name_key(relative.native());
        if (const auto place = recorded_at.find(key); place != recorded_at.end()) {
            record.members[place->second] = std::move(member);
        } else {
            recorded_at.emplace(keys.add(key), record.members.size());
            record.members.push_back(std::move(member));
        }
    }
    return record;
}
