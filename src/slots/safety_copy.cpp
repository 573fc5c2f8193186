#include "slots/safety_copy.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/launcher_error.h"
#include "platform/renames.h"
#include "store/folder_ops.h"
#include "store/kept_files.h"
#include "store/marker.h"
#include "store/names.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* no_marker_label = "sans marqueur";

// Reads both files in step, a piece of at most 128 KiB of each at a time; a file that cannot be
// read counts as different, so it is kept (or its copy fails and the action stops) rather than
// lost.
bool same_bytes(const fs::path& one, const fs::path& other) {
    std::error_code one_error, other_error;
    const std::uintmax_t size = fs::file_size(one, one_error);
    const std::uintmax_t other_size = fs::file_size(other, other_error);
    if (one_error || other_error || size != other_size) return false;
    std::ifstream in_one(one, std::ios::binary), in_other(other, std::ios::binary);
    if (!in_one || !in_other) return false;
    // Sized to the file: most save files are a few KiB, and each one compared gets its own.
    const auto half = static_cast<std::size_t>(std::min<std::uintmax_t>(size, 128 * 1024));
    const std::unique_ptr<char[]> buffer(new char[2 * half + 1]);
    char* const one_bytes = buffer.get();
    char* const other_bytes = buffer.get() + half;
    for (std::uintmax_t left = size; left > 0;) {
        const auto wanted = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, half));
        if (!in_one.read(one_bytes, wanted) || !in_other.read(other_bytes, wanted)) return false;
        if (std::memcmp(one_bytes, other_bytes, static_cast<std::size_t>(wanted)) != 0) return false;
        left -= static_cast<std::uintmax_t>(wanted);
    }
    // Grown since its size was taken: not the bytes the size promised.
    return in_one.peek() == std::ifstream::traits_type::eof() && in_other.peek() == std::ifstream::traits_type::eof();
}

std::vector<fs::path> game_save_files() { return {std::begin(game_save_file_names), std::end(game_save_file_names)}; }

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

namespace {

// Once the action has written what it writes, or failed: finishes the copy (finish_kept_files; a
// copy of files none of which the action changed is removed) and gives it its name, logging it
// and making room among the copies (log_and_prune_backups). Returns where it is, or an empty path
// when there is none. Throws LauncherError; the copy then keeps its unfinished name.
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

}  // namespace

KeepingAsItGoes::KeepingAsItGoes(const StoreLayout& store, fs::path kept_from, std::string slot, BackupKind kind,
                                 std::chrono::system_clock::time_point when)
    : store_(store), slot_(std::move(slot)), kind_(kind), when_(when) {
    copy_.kept_from = std::move(kept_from);
}

void KeepingAsItGoes::start() {
    const std::lock_guard lock(mutex_);
    start_locked();
}

void KeepingAsItGoes::start_locked() {
    if (!copy_.folder.empty()) return;
    const fs::path reserved = reserve_backup(store_, slot_, kind_, when_);
    try {
        create_folder(unfinished_path(reserved, UnfinishedWork::keeping));
    } catch (const LauncherError&) {
        forget_backup(store_, reserved);
        throw;
    }
    copy_.folder = reserved;
    copy_.unfinished = unfinished_path(reserved, UnfinishedWork::keeping);
}

std::string KeepingAsItGoes::keep(const fs::path& replacement, const fs::path& target) {
    if (same_bytes(target, replacement)) return {};
    const fs::path relative = target.lexically_relative(copy_.kept_from);
    const std::lock_guard lock(mutex_);
    try {
        start_locked();
        if (!link_kept_file(copy_, relative)) copy_listed_files(copy_.kept_from, copy_.unfinished, {relative});
        return {};
    } catch (const LauncherError& failure) {
        return std::string("not replaced, since it could not be kept first: ") + failure.what();
    }
}

void KeepingAsItGoes::keep_marker() {
    const std::lock_guard lock(mutex_);
    std::error_code error;
    if (copy_.folder.empty() || fs::exists(copy_.unfinished / marker_file_name, error) ||
        !fs::is_regular_file(copy_.kept_from / marker_file_name, error)) {
        return;
    }
    try {
        // Not among the kept files that tell whether the action changed anything: the marker is
        // not play on its own.
        fs::create_hard_link(copy_.kept_from / marker_file_name, copy_.unfinished / marker_file_name, error);
        if (error) copy_listed_files(copy_.kept_from, copy_.unfinished, {marker_file_name});
    } catch (const LauncherError&) {
        // The play is kept all the same; only its way back into its own slot is the player's.
    }
}

fs::path KeepingAsItGoes::finish() { return finish_safety_copy(store_, copy_); }

void merge_keeping_what_it_replaces(const StoreLayout& store, const fs::path& incoming, const fs::path& kept_from,
                                    const TopLevelNames& names, const std::string& slot, BackupKind kind,
                                    std::chrono::system_clock::time_point when) {
    KeepingAsItGoes kept(store, kept_from, slot, kind, when);
    // The marker comes along once anything else was kept, as it was, so the copy put back saves
    // into its slot; then the incoming one replaces it, last.
    TopLevelNames marker_last = names;
    marker_last.left_out.push_back(marker_file_name);
    const BeforeReplacing keep = [&](const fs::path& source, const fs::path& target) {
        return kept.keep(source, target);
    };
    kept.run_and_finish([&] {
        try {
            merging_copy(incoming, kept_from, marker_last, keep);
        } catch (const LauncherError&) {
            kept.keep_marker();
            throw;
        }
        kept.keep_marker();
        std::error_code error;
        if (fs::is_regular_file(incoming / marker_file_name, error)) {
            copy_listed_files(incoming, kept_from, {marker_file_name});
        }
    });
}

fs::path KeepingAsItGoes::run_and_finish(const std::function<void()>& action) {
    try {
        action();
    } catch (const LauncherError&) {
        try {
            finish();
        } catch (const LauncherError&) {
        }
        throw;
    }
    return finish();
}
