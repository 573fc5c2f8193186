/*
 * Works out which archive members can be copied from installed files and which byte ranges must
 * still be fetched. plan_reuse pairs members with candidates; spans_to_fetch goes by separate
 * in_place flags, not by the plan, so a member whose planned copy failed can still be fetched.
 * Both results rest on positions in the same directory's entries.
 */
#include "install/reuse_plan.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "archive/member_path.h"

namespace {

// The member's path below the top folder `tag`, '/'-separated; empty for one outside it or the
// folder itself.
std::string path_below(std::string_view member_name, const std::string& tag) {
    const std::filesystem::path mapped = map_member_path(member_name);
    auto component = mapped.begin();
    // An empty mapping has no first component to read, hence the end test first. With tag v2, a
    // mapped v2/data/a.bin gives data/a.bin.
    if (component == mapped.end() || component->generic_string() != tag) return {};
    std::string below;
    for (++component; component != mapped.end(); ++component) {
        if (!below.empty()) below += '/';
        below += component->generic_string();
    }
    return below;
}

// A trailing slash of either kind or the Unix type bits suffice: mode 040755 masks to 040000, a
// folder, while 0100644 masks to 0100000.
bool is_folder_entry(const DirectoryEntry& entry) {
    constexpr unsigned type_mask = 0170000u;
    constexpr unsigned folder_type = 0040000u;
    return entry.name.ends_with('/') || entry.name.ends_with('\\') || (entry.mode & type_mask) == folder_type;
}

}  // namespace

ReusePlan plan_reuse(const ArchiveDirectory& directory, const std::string& tag,
                     const std::vector<ReusableFile>& reusable) {
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<std::size_t>> by_content;
    for (std::size_t i = 0; i < reusable.size(); ++i) by_content[{reusable[i].size, reusable[i].crc}].push_back(i);

    const std::vector<DirectoryEntry>& entries = directory.entries;
    std::vector<std::string> below(entries.size());
    // Counted over all entries before any matching, since a later entry may land on the path of an
    // earlier one.
    std::unordered_map<std::string, int> landing;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (is_folder_entry(entries[i])) continue;
        below[i] = path_below(entries[i].path_name, tag);
        if (!below[i].empty()) ++landing[below[i]];
    }

    ReusePlan plan;
    plan.source.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The archive's last member of a path wins when unpacked; copying one of them could undo that.
        if (below[i].empty() || landing[below[i]] != 1) continue;
        const auto found = by_content.find({entries[i].fields.size, entries[i].fields.crc});
        if (found == by_content.end()) continue;
        const std::vector<std::size_t>& candidates = found->second;
        const auto same_path = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t candidate) {
            return reusable[candidate].path == below[i];
        });
        // Size and CRC already agree here, so the path only sets a preference; front() is the
        // candidate listed earliest in reusable.
        plan.source[i] = same_path != candidates.end() ? *same_path : candidates.front();
        plan.reused_bytes += entries[i].fields.size;
    }
    return plan;
}

std::vector<ByteSpan> spans_to_fetch(const ArchiveDirectory& directory, const std::vector<std::uint64_t>& ends,
                                     const std::vector<bool>& in_place, std::uint64_t gap) {
    const std::vector<DirectoryEntry>& entries = directory.entries;
    std::vector<std::size_t> by_offset(entries.size());
    std::iota(by_offset.begin(), by_offset.end(), std::size_t{0});
    // The merging below looks only at the last span, so members must come by ascending offset.
    std::sort(by_offset.begin(), by_offset.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].local_offset < entries[b].local_offset; });
    std::vector<ByteSpan> spans;
    for (const std::size_t i : by_offset) {
        // A folder is made from its name alone: nothing of its records is read.
        if ((i < in_place.size() && in_place[i]) || is_folder_entry(entries[i])) continue;
        const std::uint64_t first = entries[i].local_offset;
        const std::uint64_t end = ends[i];
        // A hole of exactly gap bytes is still joined: with a gap of 16384, a span ending at 1000
        // absorbs a member at 17384 but not one at 17385.
        if (!spans.empty() && spans.back().first + spans.back().length + gap >= first) {
            // The max keeps the span from shrinking when a member ends inside it.
            spans.back().length = std::max(spans.back().first + spans.back().length, end) - spans.back().first;
        } else {
            spans.push_back({.first = first, .length = end - first});
        }
    }
    return spans;
}
