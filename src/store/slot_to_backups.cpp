#include "store/slot_to_backups.h"

#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "platform/same_volume.h"
#include "store/backups.h"
#include "store/copy_clock.h"
#include "store/merging_copy.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

namespace {

// Copies the slot to `copy` under an unfinished name first, so that a copy cut short is never
// taken for the slot (start-up removes it; see interrupted_backups.h).
void copy_across_disks(const StoreLayout& store, const fs::path& slot, const fs::path& copy) {
    const fs::path unfinished = unfinished_path(copy, UnfinishedWork::moving);
    const UnfinishedEntry entry = unfinished_of_this_process(store, unfinished, slot);
    record_unfinished(store, entry);
    try {
        if (is_link(slot)) {
            std::error_code error;
            fs::copy_symlink(slot, unfinished, error);
            if (error) throw LauncherError("copy link", slot, error);
        } else {
            fresh_copy(slot, unfinished);
        }
        copy_clock().reached(step_slot_copied);
        rename_no_replace(unfinished, copy);
        forget_unfinished(store, entry);
    } catch (const LauncherError&) {
        std::error_code ignored;
        fs::remove_all(unfinished, ignored);
        forget_unfinished(store, entry);
        throw;
    }
}

// Takes the slot out of "saves" once its copy is whole: renamed aside in one step, so that a
// removal cut short leaves no half slot under its name.
void take_out_of_saves(const StoreLayout& store, const fs::path& slot, const fs::path& copy) {
    const fs::path aside = unfinished_path(slot, UnfinishedWork::moving);
    const UnfinishedEntry entry = unfinished_of_this_process(store, aside, copy);
    try {
        record_unfinished(store, entry);
        rename_no_replace(slot, aside);
    } catch (const LauncherError&) {
        forget_unfinished(store, entry);
        std::error_code ignored;
        fs::remove_all(copy, ignored);
        throw;
    }
    copy_clock().reached(step_slot_set_aside);
    std::error_code error;
    fs::remove_all(aside, error);
    if (!error) forget_unfinished(store, entry);
    if (error) {
        throw LauncherError("remove folder", aside,
                            error.message() + "; the slot is whole in \"" + path_text(copy) + "\"");
    }
}

}  // namespace

fs::path move_slot_to_backups(const StoreLayout& store, const std::string& name,
                              std::chrono::system_clock::time_point when, BackupKind kind) {
    const fs::path slot = store.slot(name);
    if (!entry_exists(slot)) throw LauncherError(FailureKind::no_such_entry, "move folder", slot, "no such folder");
    const fs::path copy = reserve_backup(store, path_text(slot.filename()), kind, when);
    try {
        // The entry itself moves: a slot that is a link stays a link to the same folder.
        if (on_same_volume(store.saves(), store.backups())) {
            rename_no_replace(slot, copy);
        } else {
            copy_across_disks(store, slot, copy);
            take_out_of_saves(store, slot, copy);
        }
    } catch (const LauncherError&) {
        if (!entry_exists(copy)) forget_backup(store, copy);
        throw;
    }
    return copy;
}
