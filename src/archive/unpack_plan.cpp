#include "archive/unpack_plan.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "archive/text_blocks.h"
#include "platform/file_name_key.h"

namespace fs = std::filesystem;

namespace {

using Text = fs::path::string_type;
using TextView = std::basic_string_view<fs::path::value_type>;

// A member this large takes long enough to unpack to be a job of its own.
constexpr std::uint64_t large_member_bytes = 1u << 20;
// Runs of small members stay short, so that the last job of an unpacking ends soon after the others.
constexpr std::size_t run_members = 32;
constexpr std::uint64_t run_bytes = 1u << 20;

TextView parent_of(TextView path) {
    const std::size_t end = path.rfind(fs::path::preferred_separator);
    return end == TextView::npos ? TextView() : path.substr(0, end);
}

// The folder a member needs: itself, or the one its file lands in ("" for the target folder).
TextView folder_of(const PlannedMember& member) {
    return member.is_folder ? TextView(member.relative) : parent_of(member.relative);
}

std::vector<std::vector<std::size_t>> runs_of(const std::vector<PlannedMember>& members,
                                              std::span<const std::size_t> positions) {
    std::vector<std::vector<std::size_t>> runs;
    std::uint64_t bytes = 0;
    for (const std::size_t position : positions) {
        if (runs.empty() || runs.back().size() == run_members || bytes >= run_bytes) {
            runs.emplace_back();
            bytes = 0;
        }
        runs.back().push_back(position);
        bytes += members[position].size;
    }
    return runs;
}

}  // namespace

UnpackPlan plan_unpack(const std::vector<PlannedMember>& members) {
    std::set<Text, std::less<>> folders;
    std::vector<std::size_t> files;
    for (std::size_t position = 0; position < members.size(); ++position) {
        // A folder already known brings its parents along.
        for (TextView folder = folder_of(members[position]); !folder.empty() && !folders.contains(folder);
             folder = parent_of(folder)) {
            folders.emplace(folder);
        }
        if (!members[position].is_folder) files.push_back(position);
    }

    // Of files landing on the same file the last one stays, so that no two threads write one file:
    // stable sorting by the file system's key keeps them in archive order.
    std::vector<std::size_t> kept;
    {
        // Most paths are their own key (all of them outside Windows): only other keys take room.
        TextBlocks<fs::path::value_type> other_keys;
        std::vector<std::pair<TextView, std::size_t>> keyed;
        keyed.reserve(files.size());
        for (const std::size_t position : files) {
            const TextView relative = members[position].relative;
            const Text key = file_name_key(Text(relative));
            keyed.emplace_back(key == relative ? relative : other_keys.add(key), position);
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& one, const auto& other) { return one.first < other.first; });
        kept.reserve(keyed.size());
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            if (i + 1 == keyed.size() || keyed[i].first != keyed[i + 1].first) kept.push_back(keyed[i].second);
        }
    }
    // By folder, and in archive order within one: reading the members of a run goes forward through it.
    std::sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
        const TextView folder_a = folder_of(members[a]), folder_b = folder_of(members[b]);
        return folder_a != folder_b ? folder_a < folder_b : a < b;
    });

    UnpackPlan plan;
    plan.folders.assign(folders.begin(), folders.end());
    std::vector<std::size_t> large;
    std::vector<std::vector<std::vector<std::size_t>>> runs_by_folder;
    for (auto first = kept.begin(); first != kept.end();) {
        const TextView folder = folder_of(members[*first]);
        const auto end =
            std::find_if(first, kept.end(), [&](std::size_t p) { return folder_of(members[p]) != folder; });
        const auto small_end =
            std::stable_partition(first, end, [&](std::size_t p) { return members[p].size < large_member_bytes; });
        large.insert(large.end(), small_end, end);
        runs_by_folder.push_back(runs_of(members, std::span<const std::size_t>(first, small_end)));
        first = end;
    }
    std::stable_sort(large.begin(), large.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size > members[b].size; });
    for (const std::size_t position : large) plan.jobs.push_back({position});
    for (std::size_t round = 0, added = 1; added != 0; ++round) {
        added = 0;
        for (auto& runs : runs_by_folder) {
            if (round >= runs.size()) continue;
            plan.jobs.push_back(std::move(runs[round]));
            ++added;
        }
    }
    return plan;
}
