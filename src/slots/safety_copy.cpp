#include "slots/safety_copy.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/renames.h"
#include "platform/worker_pool.h"
#include "store/folder_ops.h"
#include "store/kept_files.h"
#include "store/marker.h"
#include "store/names.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* no_marker_label = "sans marqueur";

// Reads both files in step; a file that cannot be read counts as different, so it is kept (or
// its copy fails and the launch stops) rather than lost.
bool same_bytes(const fs::path& one, const fs::path& other, std::vector<char>& buffer) {
    std::error_code one_error, other_error;
    const std::uintmax_t size = fs::file_size(one, one_error);
    const std::uintmax_t other_size = fs::file_size(other, other_error);
    if (one_error || other_error || size != other_size) return false;
    std::ifstream in_one(one, std::ios::binary), in_other(other, std::ios::binary);
    if (!in_one || !in_other) return false;
    const std::size_t half = buffer.size() / 2;
    char* const one_bytes = buffer.data();
    char* const other_bytes = buffer.data() + half;
    for (std::uintmax_t left = size; left > 0;) {
        const auto wanted = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, half));
        if (!in_one.read(one_bytes, wanted) || !in_other.read(other_bytes, wanted)) return false;
        if (std::memcmp(one_bytes, other_bytes, static_cast<std::size_t>(wanted)) != 0) return false;
        left -= static_cast<std::uintmax_t>(wanted);
    }
    // Grown since its size was taken: not the bytes the size promised.
    return in_one.peek() == std::ifstream::traits_type::eof() && in_other.peek() == std::ifstream::traits_type::eof();
}

bool is_game_save_file(const fs::path& relative) {
    return std::any_of(std::begin(game_save_file_names), std::end(game_save_file_names),
                       [&](const char* name) { return relative == name; });
}

std::vector<fs::path> game_save_files() { return {std::begin(game_save_file_names), std::end(game_save_file_names)}; }

// Whether a merging copy of `incoming` into `kept` (with `names`) loses the file `relative` of
// `kept`: a file the copy leaves alone is not lost, whatever it holds; the two must agree, or a
// kept file would stay a second name of one that goes on being written in place. A launch removes
// the save files first (`save_files_removed`): those go whatever the slot holds.
bool copy_would_lose(const fs::path& kept, const fs::path& incoming, const fs::path& relative,
                     const TopLevelNames& names, bool save_files_removed, std::vector<char>& buffer) {
    if (!save_files_removed || !is_game_save_file(relative)) {
        std::error_code error;
        const std::optional<EntryState> replacement = file_state(incoming / relative, error);
        if (!replacement || replacement->kind != EntryKind::file) return false;
        if (copy_leaves_alone(replacement->stamp, kept / relative, names.always_copies(relative))) return false;
    }
    return !same_bytes(kept / relative, incoming / relative, buffer);
}

// The files of `kept` that a merging copy of `incoming` loses (copy_would_lose), and its marker
// when there are any.
std::vector<fs::path> files_a_copy_would_lose(const fs::path& kept, const fs::path& incoming,
                                              const TopLevelNames& names, bool save_files_removed) {
    std::error_code error;
    if (!fs::is_directory(kept, error)) return {};
    std::vector<fs::path> lost;
    // Looked at a batch at a time, on a few threads: reading both sides of a large save is most
    // of an action that changes little, and a list of every file would cost memory for nothing.
    WorkerPool pool(threads_per_core(4));
    std::vector<std::vector<char>> buffers(pool.size(), std::vector<char>(1u << 20));
    std::vector<fs::path> batch;
    const auto look_at_batch = [&] {
        std::vector<char> loses(batch.size(), 0);
        pool.run(batch.size(), [&](std::size_t worker, std::size_t i) {
            loses[i] = copy_would_lose(kept, incoming, batch[i], names, save_files_removed, buffers[worker]);
        });
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (loses[i]) lost.push_back(std::move(batch[i]));
        }
        batch.clear();
    };
    // Folder links are not followed: neither copy writes through them.
    for (fs::recursive_directory_iterator entry(kept, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code status_error;
        if (!entry->is_regular_file(status_error)) continue;
        fs::path relative = entry->path().lexically_relative(kept);
        if (relative == marker_file_name || is_partial_copy_name(relative.filename())) continue;
        batch.push_back(std::move(relative));
        if (batch.size() == 1024) look_at_batch();
    }
    if (error) throw LauncherError("list folder", kept, error.message());
    look_at_batch();
    if (!lost.empty() && fs::is_regular_file(kept / marker_file_name, error)) lost.push_back(marker_file_name);
    return lost;
}

// Keeps `relative` of copy.kept_from in the copy as a second name of the same file, which costs
// nothing and is as whole as the file itself. Where the file system allows no link (another
// disk), records it among the files to copy instead and returns false.
bool link_kept_file(SafetyCopy& copy, const fs::path& relative) {
    const fs::path kept = copy.unfinished / relative;
    std::error_code error;
    fs::create_directories(kept.parent_path(), error);
    if (!error && fs::is_regular_file(fs::symlink_status(copy.kept_from / relative, error))) {
        fs::create_hard_link(copy.kept_from / relative, kept, error);
        if (!error) {
            copy.linked.push_back(relative);
            return true;
        }
    }
    copy.copied.push_back(
        {relative, file_identity(copy.kept_from / relative, error), file_stamp(copy.kept_from / relative, error)});
    return false;
}

}  // namespace

TopLevelNames launch_copy_names() { return {.always_copied = game_save_files(), .left_out = {marker_file_name}}; }

TopLevelNames save_copy_names() { return {.always_copied = game_save_files(), .left_out = {}}; }

std::string safety_copy_label(const fs::path& game_data) {
    std::error_code error;
    if (!fs::exists(game_data / marker_file_name, error)) return no_marker_label;
    try {
        std::string name = read_marker_name(game_data);
        require_entry_name("slot name", name);
        return name;
    } catch (const LauncherError&) {
        return no_marker_label;
    }
}

std::vector<fs::path> files_run_would_lose(const fs::path& game_data, const fs::path& slot) {
    return files_a_copy_would_lose(game_data, slot, launch_copy_names(), true);
}

SafetyCopy make_safety_copy(const StoreLayout& store, const fs::path& kept_from, const std::vector<fs::path>& files,
                            const std::string& slot, BackupKind kind, std::chrono::system_clock::time_point when) {
    SafetyCopy copy;
    if (files.empty()) return copy;
    copy.folder = reserve_backup(store, slot, kind, when);
    copy.unfinished = unfinished_path(copy.folder, UnfinishedWork::keeping);
    copy.kept_from = kept_from;
    try {
        create_folder(copy.unfinished);
        std::vector<fs::path> to_copy;
        for (const fs::path& relative : files) {
            if (!link_kept_file(copy, relative)) to_copy.push_back(relative);
        }
        copy_listed_files(kept_from, copy.unfinished, to_copy);
    } catch (const LauncherError&) {
        // Nothing was changed yet: every file is still where it was kept from, and half a copy
        // would only be taken for a whole one.
        std::error_code ignored;
        fs::remove_all(copy.unfinished, ignored);
        forget_backup(store, copy.folder);
        throw;
    }
    return copy;
}

fs::path finish_safety_copy(const StoreLayout& store, const SafetyCopy& copy) {
    if (copy.folder.empty()) return {};
    const bool copied_unchanged =
        std::all_of(copy.copied.begin(), copy.copied.end(), [&](const SafetyCopy::Copied& file) {
            std::error_code error;
            return file.identity && file.identity == file_identity(copy.kept_from / file.relative, error) &&
                   file.stamp == file_stamp(copy.kept_from / file.relative, error);
        });
    if (!finish_kept_files(copy.unfinished, copy.linked, copied_unchanged)) {
        forget_backup(store, copy.folder);
        return {};
    }
    rename_no_replace(copy.unfinished, copy.folder);
    log_and_prune_backups(store, copy.folder);
    return copy.folder;
}

void change_with_safety_copy(const StoreLayout& store, const SafetyCopy& copy, const std::function<void()>& action) {
    try {
        action();
    } catch (const LauncherError&) {
        try {
            finish_safety_copy(store, copy);
        } catch (const LauncherError&) {
        }
        throw;
    }
    finish_safety_copy(store, copy);
}

void merge_keeping_what_it_replaces(const StoreLayout& store, const fs::path& incoming, const fs::path& kept_from,
                                    const TopLevelNames& names, const std::string& slot, BackupKind kind,
                                    std::chrono::system_clock::time_point when) {
    SafetyCopy copy;
    std::mutex copy_mutex;
    const auto keep = [&](const fs::path& source, const fs::path& target) -> std::string {
        std::vector<char> buffer(256 * 1024);
        if (same_bytes(target, source, buffer)) return {};
        const fs::path relative = target.lexically_relative(kept_from);
        const std::lock_guard lock(copy_mutex);
        try {
            if (copy.folder.empty()) {
                const fs::path reserved = reserve_backup(store, slot, kind, when);
                try {
                    create_folder(unfinished_path(reserved, UnfinishedWork::keeping));
                } catch (const LauncherError&) {
                    forget_backup(store, reserved);
                    throw;
                }
                copy.folder = reserved;
                copy.unfinished = unfinished_path(reserved, UnfinishedWork::keeping);
                copy.kept_from = kept_from;
            }
            if (!link_kept_file(copy, relative)) copy_listed_files(kept_from, copy.unfinished, {relative});
            return {};
        } catch (const LauncherError& failure) {
            return std::string("not replaced, since it could not be kept first: ") + failure.what();
        }
    };
    // The marker is not play on its own: it comes along once anything else was kept, as it was, so
    // the copy put back saves into its slot; then the incoming one replaces it, last.
    TopLevelNames marker_last = names;
    marker_last.left_out.push_back(marker_file_name);
    const auto keep_marker = [&] {
        std::error_code error;
        if (copy.folder.empty() || !fs::is_regular_file(kept_from / marker_file_name, error)) return;
        try {
            if (!link_kept_file(copy, marker_file_name))
                copy_listed_files(kept_from, copy.unfinished, {marker_file_name});
        } catch (const LauncherError&) {
            // The play is kept all the same; only its way back into its own slot is the player's.
        }
    };
    try {
        merging_copy(incoming, kept_from, marker_last, keep);
        keep_marker();
        std::error_code error;
        if (fs::is_regular_file(incoming / marker_file_name, error)) {
            copy_listed_files(incoming, kept_from, {marker_file_name});
        }
    } catch (const LauncherError&) {
        keep_marker();
        try {
            finish_safety_copy(store, copy);
        } catch (const LauncherError&) {
        }
        throw;
    }
    finish_safety_copy(store, copy);
}
