#include "slots/safety_copy.h"

#include <algorithm>
#include <mutex>

#include "platform/console.h"
#include "platform/durable_files.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "store/copy_clock.h"
#include "store/folder_ops.h"
#include "store/kept_files.h"
#include "store/marker.h"
#include "store/names.h"
#include "store/partial_copy.h"
#include "store/same_bytes.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* no_marker_label = "sans marqueur";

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
            // Which file the link names: the action left it alone exactly when its place still holds it.
            copy.linked.push_back({relative, file_identity(kept, error)});
            return true;
        }
    }
    copy.copied.push_back(
        {relative, file_identity(copy.kept_from / relative, error), file_stamp(copy.kept_from / relative, error)});
    return false;
}

// Whether the file `file` kept of `kept_from` is not in its place any more: replaced or removed.
// A linked one is judged by identity alone (its kept name is that very file), a copied one by its
// stamp too.
bool was_changed(const fs::path& kept_from, const SafetyCopy::Copied& file, bool linked) {
    std::error_code error;
    const std::optional<FileIdentity> now = file_identity(kept_from / file.relative, error);
    if (!file.identity || now != file.identity) return true;
    return !linked && file.stamp != file_stamp(kept_from / file.relative, error);
}

// Puts the copy's `relative` back into kept_from's place: as a second name of the kept file where
// the disk allows (its own old file again, no room needed), else as a copy. Returns why not.
std::string put_back_file(const SafetyCopy& copy, const fs::path& relative) {
    const fs::path target = copy.kept_from / relative;
    const fs::path partial = partial_copy_path(target);
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    fs::remove(partial, error);
    fs::create_hard_link(copy.unfinished / relative, partial, error);
    if (!error) {
        try {
            publish_file(partial, target);
            return {};
        } catch (const LauncherError&) {
            fs::remove(partial, error);
        }
    }
    try {
        copy_listed_files(copy.unfinished, copy.kept_from, {relative});
        return {};
    } catch (const LauncherError& failure) {
        return failure.what();
    }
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
// and making room among the copies (log_and_prune_finished_backup). Returns where it is, or an empty path
// when there is none. Throws LauncherError; the copy then keeps its unfinished name.
fs::path finish_safety_copy(const StoreLayout& store, const SafetyCopy& copy, std::vector<std::string>& notes) {
    if (copy.folder.empty()) return {};
    copy_clock().reached(step_action_done);
    const bool copied_unchanged =
        std::all_of(copy.copied.begin(), copy.copied.end(), [&](const SafetyCopy::Copied& file) {
            std::error_code error;
            return file.identity && file.identity == file_identity(copy.kept_from / file.relative, error) &&
                   file.stamp == file_stamp(copy.kept_from / file.relative, error);
        });
    const UnfinishedEntry unfinished = unfinished_of_this_process(store, copy.unfinished, copy.kept_from);
    if (!finish_kept_files(copy.unfinished, copy.kept_from, copy.linked, copied_unchanged)) {
        forget_unfinished(store, unfinished);
        forget_backup(store, copy.folder);
        return {};
    }
    // Whole on the disk before its name says it is finished, and the name on the disk before the
    // action says it is done. A copy flushed since the last file went into it (before the action
    // replaced that file) is whole already: what finish_kept_files copies, it flushes itself.
    if (copy.unflushed) flush_tree(copy.unfinished);
    copy_clock().reached(step_safety_copy_whole);
    rename_no_replace(copy.unfinished, copy.folder);
    copy_clock().reached(step_safety_copy_named);
    // One write of the record forgets the unfinished copy, notes what putting the copy back takes
    // away again, and makes room. One flush of "backups" then keeps the copy's name and the
    // record's.
    const std::vector<fs::path> removed = log_and_prune_finished_backup(store, copy.folder, unfinished, copy.created);
    flush_folder(copy.folder.parent_path());
    for (const fs::path& old : removed) notes.push_back(std::string(pruned_backup_line) + path_text(old));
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
    // Recorded, with its name, before it is made: start-up finishes only what the record names.
    const fs::path reserved =
        reserve_unfinished_backup(store_, slot_, kind_, when_, UnfinishedWork::keeping, copy_.kept_from);
    const fs::path unfinished = unfinished_path(reserved, UnfinishedWork::keeping);
    const UnfinishedEntry entry = unfinished_of_this_process(store_, unfinished, copy_.kept_from);
    try {
        create_folder(unfinished);
    } catch (const LauncherError&) {
        forget_unfinished(store_, entry);
        forget_backup(store_, reserved);
        throw;
    }
    copy_.folder = reserved;
    copy_.unfinished = unfinished_path(reserved, UnfinishedWork::keeping);
    copy_.unflushed = true;
    keep_marker_locked();
}

std::string KeepingAsItGoes::keep(const fs::path& replacement, const fs::path& target) {
    std::error_code status_error;
    if (fs::symlink_status(target, status_error).type() == fs::file_type::not_found) {
        const std::lock_guard lock(mutex_);
        copy_.created.push_back(target.lexically_relative(copy_.kept_from));
        return {};
    }
    if (same_bytes(target, replacement)) return {};
    const fs::path relative = target.lexically_relative(copy_.kept_from);
    const std::lock_guard lock(mutex_);
    try {
        start_locked();
        copy_.unflushed = true;
        if (!link_kept_file(copy_, relative)) copy_listed_files(copy_.kept_from, copy_.unfinished, {relative});
        return {};
    } catch (const LauncherError& failure) {
        return std::string("not replaced, since it could not be kept first: ") + failure.what();
    }
}

void KeepingAsItGoes::flush_kept() {
    const std::lock_guard lock(mutex_);
    if (copy_.folder.empty() || !copy_.unflushed) return;
    flush_tree(copy_.unfinished);
    copy_.unflushed = false;
}

void KeepingAsItGoes::keep_marker() {
    const std::lock_guard lock(mutex_);
    keep_marker_locked();
}

// A copy of its own, not a second name: a Save leaves a marker whose bytes would not change in
// place, and a kept name shared with it would change with it. It is a few bytes, written without
// a flush of its own: the copy's next flush, before anything it keeps is replaced, takes it along.
void KeepingAsItGoes::keep_marker_locked() {
    std::error_code error;
    const fs::path marker = copy_.kept_from / marker_file_name;
    const fs::path kept = copy_.unfinished / marker_file_name;
    if (copy_.folder.empty() || fs::exists(fs::symlink_status(kept, error)) || !fs::is_regular_file(marker, error)) {
        return;
    }
    // Not among the kept files that tell whether the action changed anything: the marker is not
    // play on its own.
    SafetyCopy::Copied was{marker_file_name, file_identity(marker, error), file_stamp(marker, error)};
    fs::copy_file(marker, kept, error);
    if (!error && was.stamp) set_modified_time(kept, was.stamp->modified, error);
    if (error) {
        // The play is kept all the same; only its way back into its own slot is the player's.
        fs::remove(kept, error);
        return;
    }
    copy_.unflushed = true;
    copy_.marker = std::move(was);
}

fs::path KeepingAsItGoes::finish() { return finish_safety_copy(store_, copy_, notes_); }

std::vector<std::string> merge_keeping_what_it_replaces(const StoreLayout& store, const fs::path& incoming,
                                                        const fs::path& kept_from, const TopLevelNames& names,
                                                        const std::string& slot, BackupKind kind,
                                                        std::chrono::system_clock::time_point when, fs::path* kept_in) {
    KeepingAsItGoes kept(store, kept_from, slot, kind, when);
    // The marker comes along once anything else was kept, as it was, so the copy put back saves
    // into its slot; then the incoming one replaces it, last.
    TopLevelNames marker_last = names;
    marker_last.left_out.push_back(marker_file_name);
    const BeforeReplacing keep = [&](const fs::path& source, const fs::path& target) {
        return kept.keep(source, target);
    };
    const fs::path kept_folder = kept.run_and_finish([&] {
        try {
            merging_copy(incoming, kept_from, marker_last, keep, [&] { kept.flush_kept(); });
        } catch (const LauncherError&) {
            kept.keep_marker();
            throw;
        }
        kept.keep_marker();
        std::error_code error;
        const fs::path incoming_marker = incoming / marker_file_name;
        const fs::path marker = kept_from / marker_file_name;
        if (!fs::is_regular_file(incoming_marker, error)) return;
        // Rewriting the same bytes would change nothing but cost two flushes.
        if (fs::symlink_status(marker, error).type() == fs::file_type::regular && same_bytes(incoming_marker, marker))
            return;
        // The copy's marker on the disk before the one it keeps is replaced.
        kept.flush_kept();
        copy_listed_files(incoming, kept_from, {marker_file_name});
    });
    if (kept_in != nullptr) *kept_in = kept_folder;
    return kept.notes();
}

bool KeepingAsItGoes::put_back() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> failures;
    // Created files first, and the folders made for them after what is in them: on a full disk,
    // their room is what putting the others back needs.
    for (auto created = copy_.created.rbegin(); created != copy_.created.rend(); ++created) {
        const fs::path path = copy_.kept_from / *created;
        std::error_code error;
        const fs::file_type type = fs::symlink_status(path, error).type();
        if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
        fs::remove(path, error);
        if (error) failures.push_back(path_text(path) + ": " + error.message());
    }
    const auto put_back_if_changed = [&](const SafetyCopy::Copied& file, bool linked) {
        if (!was_changed(copy_.kept_from, file, linked)) return;
        if (std::string failure = put_back_file(copy_, file.relative); !failure.empty()) failures.push_back(failure);
    };
    for (const KeptLink& link : copy_.linked) put_back_if_changed({link.relative, link.identity, {}}, true);
    for (const SafetyCopy::Copied& file : copy_.copied) put_back_if_changed(file, false);
    if (failures.empty() && copy_.marker) put_back_if_changed(*copy_.marker, false);
    if (copy_.folder.empty() && copy_.created.empty()) return true;
    if (!failures.empty()) {
        log_line("remise en place incomplète de " + path_text(copy_.kept_from) +
                 ", la copie de sauvegarde garde le reste: " + failures.front());
        return false;
    }
    log_line("rien n'a changé, tout est remis comme avant: " + path_text(copy_.kept_from));
    // Every kept file is back in its place: the copy would only repeat them.
    if (!copy_.folder.empty()) {
        std::error_code error;
        fs::remove_all(copy_.unfinished, error);
        if (error) return true;
        forget_unfinished(store_, unfinished_of_this_process(store_, copy_.unfinished, copy_.kept_from));
        forget_backup(store_, copy_.folder);
        copy_.folder.clear();
    }
    return true;
}

fs::path KeepingAsItGoes::run_and_finish(const std::function<void()>& action) {
    try {
        action();
    } catch (const LauncherError&) {
        put_back();
        try {
            finish();
        } catch (const LauncherError&) {
        }
        throw;
    }
    try {
        return finish();
    } catch (const LauncherError& failure) {
        const std::string warning =
            std::string("copie de sauvegarde gardée sous un nom inachevé, la prochaine ouverture la finira: ") +
            failure.what();
        log_line(warning);
        notes_.push_back(warning);
        return {};
    }
}
