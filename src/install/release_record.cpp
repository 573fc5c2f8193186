#include "install/release_record.h"

#include <algorithm>
#include <utility>
#include <vector>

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
    // Each recorded member's key (file_name_key), text of the directory's name where it reads the
    // same (most, outside Windows), else of `keys`, with the member's place in the record.
    TextBlocks<fs::path::value_type> keys;
    std::vector<std::pair<PathTextView, std::size_t>> keyed;
    keyed.reserve(directory.entries.size());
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
        const std::string_view name = entry.path_name;
        keyed.emplace_back(lasting_path_text(keys, key, name.substr(name.size() - std::min(name.size(), key.size()))),
                           record.members.size());
        record.members.push_back(std::move(member));
    }
    // Members that land on one file: the last one is the file, in the place of the first. Sorted
    // by key, each run of one key stays in archive order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<bool> dropped(record.members.size(), false);
    for (auto first = keyed.begin(); first != keyed.end();) {
        const auto end =
            std::find_if(first, keyed.end(), [&](const auto& other) { return other.first != first->first; });
        if (end - first > 1) {
            record.members[first->second] = std::move(record.members[(end - 1)->second]);
            for (auto later = first + 1; later != end; ++later) dropped[later->second] = true;
        }
        first = end;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < record.members.size(); ++i) {
        if (dropped[i]) continue;
        if (kept != i) record.members[kept] = std::move(record.members[i]);
        ++kept;
    }
    record.members.resize(kept);
    return record;
}
