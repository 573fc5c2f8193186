#include "slots/restore.h"

#include <algorithm>
#include <chrono>

#include "platform/console.h"
#include "platform/durable_files.h"
#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "slots/running_game.h"
#include "store/backups.h"
#include "store/copy_clock.h"
#include "store/kept_files.h"
#include "store/marker.h"
#include "store/merging_copy.h"
#include "store/names.h"
#include "store/partial_copy.h"
#include "store/slot_to_backups.h"

namespace fs = std::filesystem;

namespace {

RecordedBackup recorded_copy(const StoreLayout& store, const fs::path& copy) {
    const std::vector<RecordedBackup> backups = recorded_backups(store);
    const auto found = std::find_if(backups.begin(), backups.end(),
                                    [&](const RecordedBackup& backup) { return backup.folder == copy; });
    if (found == backups.end()) {
        throw LauncherError(FailureKind::no_such_entry, "restore", store.backups() / copy,
                            "no such copy of the launcher's in backups");
    }
    return *found;
}

// A deleted slot whose name a new slot took comes back beside it.
std::string restored_slot_name(const StoreLayout& store, const RecordedBackup& backup,
                               std::chrono::system_clock::time_point when) {
    if (backup.kind != BackupKind::deleted || !entry_exists(store.slot(backup.slot))) return backup.slot;
    const std::string base = backup.slot + " (restaurée " + local_time_stamp(when) + ")";
    std::string name = base;
    for (int number = 2; entry_exists(store.slot(name)); ++number) name = base + " " + std::to_string(number);
    return name;
}

// What the action that made the copy created in the slot goes again, files before their folders.
void remove_created(const fs::path& built, const std::vector<fs::path>& created) {
    for (auto file = created.rbegin(); file != created.rend(); ++file) {
        const fs::path path = built / *file;
        std::error_code error;
        const fs::file_type type = fs::symlink_status(path, error).type();
        if (type == fs::file_type::directory) {
            if (fs::is_empty(path, error)) fs::remove(path, error);
        } else if (type == fs::file_type::regular) {
            fs::remove(path, error);
            if (error) throw LauncherError("remove file", path, error);
        }
    }
}

// A restored slot saves into itself, whatever name it had when the copy was made.
void name_marker(const StoreLayout& store, const fs::path& built, const std::string& slot_name) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(built / marker_file_name, error))) return;
    try {
        if (read_marker_name(built) == slot_name) return;
    } catch (const LauncherError&) {
    }
    write_marker(built, slot_name, store.launcher_folder);
}

void build_restored_slot(const StoreLayout& store, const RecordedBackup& backup, const fs::path& slot,
                         const fs::path& built, const std::string& slot_name) {
    const fs::path copy = store.backups() / backup.folder;
    const bool whole = backup.kind == BackupKind::deleted || backup.kind == BackupKind::restored;
    if (whole || !entry_exists(slot)) {
        fresh_copy(copy, built);
    } else {
        fresh_copy(slot, built);
        copy_clock().reached(step_restore_half_built);
        // Every file of the copy, whatever its stamps: it is the one the player asked for.
        merging_copy(copy, built, {.always_copied = files_under(copy), .left_out = {}});
        // A Run's copy was kept from the game data folder: what Run created there is no file of the slot's.
        if (backup.kind == BackupKind::save) remove_created(built, backup.created);
    }
    name_marker(store, built, slot_name);
    flush_tree(built);
}

}  // namespace

RestoreOutcome restore_backup(const StoreLayout& store, const fs::path& game_data, const fs::path& copy,
                              const RunningProgram& game) {
    refuse_while_game_runs(store, game_data, "restore", game);
    const RecordedBackup backup = recorded_copy(store, copy);
    require_saves_folder(store);
    const auto when = std::chrono::system_clock::now();
    const std::string slot_name = restored_slot_name(store, backup, when);
    require_entry_name("slot name", slot_name);
    const fs::path slot = store.slot(slot_name);
    log_line("restauration de la copie " + path_text(store.backups() / copy) + " dans la save " + slot_name);

    const fs::path built = unfinished_path(slot, UnfinishedWork::restoring);
    // Recorded half built (nothing kept from): start-up removes it until it is whole.
    UnfinishedEntry entry = unfinished_of_this_process(store, built, {});
    record_unfinished(store, entry);
    fs::path kept;
    try {
        build_restored_slot(store, backup, slot, built, slot_name);
        entry.kept_from = slot;
        record_unfinished(store, entry);
        copy_clock().reached(step_restore_built);
        if (entry_exists(slot)) kept = move_slot_to_backups(store, slot_name, when, BackupKind::restored);
        copy_clock().reached(step_restore_slot_kept);
        rename_no_replace(built, slot);
    } catch (const LauncherError&) {
        std::error_code ignored;
        if (!entry_exists(slot) && !kept.empty()) {
            // The slot went into "backups", and the built one could not take its place: the slot
            // comes back rather than be missing.
            fs::rename(kept, slot, ignored);
            if (!ignored) forget_backup(store, kept);
        }
        fs::remove_all(built, ignored);
        forget_unfinished(store, entry);
        throw;
    }
    forget_unfinished(store, entry);
    flush_folder(store.saves());
    RestoreOutcome outcome{slot_name, kept, {}};
    if (!kept.empty()) {
        for (const fs::path& removed : log_and_prune_backups(store, kept)) {
            outcome.notes.push_back(std::string(pruned_backup_line) + path_text(removed));
        }
    }
    log_line("save restaurée (" + slot_name + ")");
    return outcome;
}
