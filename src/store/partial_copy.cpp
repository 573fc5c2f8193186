/*
 * Composes the names that mark a file or folder as unfinished, and reads them back: the target's
 * name, a dot and the id of the process making it, then one of four suffixes. The suffix goes onto
 * the whole target path, so an unfinished entry lies in the same folder as its target. Reading
 * works from the end of the name, first the suffix, then the last dot, and the process id found
 * there decides whether anyone can still finish the entry. The names on disk are the only state.
 */
#include "store/partial_copy.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/path_text.h"
#include "platform/process_id.h"
#include "store/layout.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view partial_suffix = ".quillmere-partial";
constexpr std::string_view keeping_suffix = ".quillmere-keeping";
constexpr std::string_view moving_suffix = ".quillmere-moving";
constexpr std::string_view restoring_suffix = ".quillmere-restoring";

std::string_view suffix_of(UnfinishedWork work) {
    switch (work) {
        case UnfinishedWork::keeping:
            return keeping_suffix;
        case UnfinishedWork::moving:
            return moving_suffix;
        case UnfinishedWork::restoring:
            return restoring_suffix;
    }
    return keeping_suffix;
}

std::string process_part() { return "." + std::to_string(current_process_id()); }

// Whether the process whose id ends `stem` (".<id>") no longer runs; a stem without one names no
// process that could still finish it.
bool owner_is_gone(std::string_view stem) {
    // The last dot counts, since the target's own name may hold dots: "my.world.4120" gives
    // "4120".
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos) return true;
    const std::string_view digits = stem.substr(dot + 1);
    std::uint64_t id = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The whole tail must be a number: "world.12a" stops at the "a" and counts as gone. An empty
    // tail fails in from_chars, so front() is not reached for it.
    if (failure != std::errc() || end != digits.data() + digits.size() || digits.front() == '+') return true;
    // unsigned long has 32 bits on Windows, where the cast below would turn 4294967297 into 1 and
    // ask about another process.
    if (id > std::numeric_limits<unsigned long>::max()) return true;
    return id != current_process_id() && !process_is_running(static_cast<unsigned long>(id));
}

}  // namespace

bool is_dead_leftover(const std::string& name) {
    // A name without the suffix answers true, even an ordinary one, so a caller must first ask
    // is_partial_copy_name, as remove_dead_partial_copies does.
    if (!name.ends_with(partial_suffix)) return true;
    return owner_is_gone(std::string_view(name).substr(0, name.size() - partial_suffix.size()));
}

fs::path partial_copy_path(const fs::path& target) {
    fs::path partial = target;
    partial += process_part() + std::string(partial_suffix);
    return partial;
}

bool is_partial_copy_name(std::string_view name) {
    // The earlier forms too: "<name>.quillmere-partial", and the marker's "<marker>.partial".
    constexpr std::string_view earlier_suffix = ".partial";
    const std::string_view marker = marker_file_name;
    return (name.size() > partial_suffix.size() && name.ends_with(partial_suffix)) ||
           (name.size() == marker.size() + earlier_suffix.size() && name.starts_with(marker) &&
            name.ends_with(earlier_suffix));
}

bool has_launcher_internal_form(std::string_view name) {
    for (const std::string_view suffix : {partial_suffix, keeping_suffix, moving_suffix, restoring_suffix}) {
        if (name.ends_with(suffix)) return true;
    }
    return false;
}

void remove_dead_partial_copies(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = path_text(entry->path().filename());
        // Kept apart from `error`, which ends the loop: a file that cannot be removed must not
        // stop the walk.
        std::error_code ignored;
        if (is_partial_copy_name(name) && !entry->is_directory(ignored) && is_dead_leftover(name)) {
            fs::remove(entry->path(), ignored);
        }
    }
}

fs::path unfinished_path(const fs::path& target, UnfinishedWork work) {
    fs::path unfinished = target;
    unfinished += process_part() + std::string(suffix_of(work));
    return unfinished;
}

std::optional<UnfinishedName> unfinished_name(const fs::path& file_name) {
    const std::string name = path_text(file_name);
    for (const UnfinishedWork work : {UnfinishedWork::keeping, UnfinishedWork::moving, UnfinishedWork::restoring}) {
        const std::string_view suffix = suffix_of(work);
        if (!name.ends_with(suffix)) continue;
        const std::string_view stem = std::string_view(name).substr(0, name.size() - suffix.size());
        // "world.4120.quillmere-moving" has the stem "world.4120" and the dot at 5, which gives
        // the finished name "world".
        const std::size_t dot = stem.rfind('.');
        // Only the names unfinished_path gives: a process id, and a name before it.
        if (dot == 0 || dot == std::string_view::npos || dot + 1 == stem.size()) return std::nullopt;
        for (const char digit : stem.substr(dot + 1)) {
            if (digit < '0' || digit > '9') return std::nullopt;
        }
        return UnfinishedName{work, path_from_text(std::string(stem.substr(0, dot))), owner_is_gone(stem)};
    }
    return std::nullopt;
}
