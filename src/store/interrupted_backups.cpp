#include "store/interrupted_backups.h"

#include <optional>
#include <vector>

#include "platform/console.h"
#include "platform/durable_files.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "store/backups.h"
#include "store/kept_files.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

namespace {

void remove_entry(const fs::path& entry) {
    // remove_all takes a link itself away, never what it leads to.
    std::error_code error;
    fs::remove_all(entry, error);
    if (error) throw LauncherError("remove folder", entry, error.message());
}

void finish_abandoned_copy(const StoreLayout& store, const UnfinishedEntry& entry, const fs::path& copy,
                           const fs::path& named) {
    if (!finish_kept_files(copy, entry.kept_from, links_under(copy), true)) {
        forget_unfinished(store, entry);
        forget_backup(store, named);
        log_line("copie de sauvegarde interrompue retirée, rien n'y avait changé: " + path_text(copy));
        return;
    }
    // As a copy that ends in its own process: whole on the disk before its name says it is
    // finished, then the name.
    flush_tree(copy);
    rename_no_replace(copy, named);
    forget_unfinished(store, entry);
    log_and_prune_backups(store, named);
    flush_folder(store.backups());
}

void remove_half_copy(const StoreLayout& store, const UnfinishedEntry& entry, const fs::path& copy,
                      const fs::path& named) {
    remove_entry(copy);
    forget_unfinished(store, entry);
    forget_backup(store, named);
    log_line("copie interrompue retirée: " + path_text(copy));
}

// The slot's folder goes only where its whole copy is in "backups"; otherwise it is the slot.
void finish_slot_taken_aside(const StoreLayout& store, const UnfinishedEntry& entry, const fs::path& aside,
                             const fs::path& slot) {
    std::error_code error;
    const fs::path copy = store.backups() / entry.kept_from.filename();
    if (entry.kept_from.empty() || !fs::exists(fs::symlink_status(copy, error))) {
        rename_no_replace(aside, slot);
        flush_folder(store.saves());
        forget_unfinished(store, entry);
        log_line("copie interrompue remise à sa place: " + path_text(slot));
        return;
    }
    remove_entry(aside);
    forget_unfinished(store, entry);
    log_line("copie interrompue retirée: " + path_text(aside));
}

// A slot a restore was building: half built until its record names the slot it is to become; whole
// then, and put in that slot's place once the slot it replaces has gone into "backups".
void finish_restored_slot(const StoreLayout& store, const UnfinishedEntry& entry, const fs::path& built,
                          const fs::path& slot) {
    std::error_code error;
    if (entry.kept_from.empty() || fs::exists(fs::symlink_status(slot, error))) {
        remove_entry(built);
        forget_unfinished(store, entry);
        log_line("restauration interrompue retirée, la save est comme avant: " + path_text(built));
        return;
    }
    // The process that built it may have ended before its bytes reached the disk.
    flush_tree(built);
    rename_no_replace(built, slot);
    flush_folder(store.saves());
    forget_unfinished(store, entry);
    log_line("restauration interrompue finie: " + path_text(slot));
}

void finish_entry(const StoreLayout& store, const UnfinishedEntry& entry) {
    const fs::path path = unfinished_entry_path(store, entry);
    const std::optional<UnfinishedName> name = unfinished_name(entry.name);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Finished or gone since, or a name the launcher never gives: nothing of it to finish.
    if (!fs::exists(status) || !name) {
        forget_unfinished(store, entry);
        return;
    }
    const bool in_backups = entry.library == UnfinishedLibrary::backups;
    if (in_backups && name->work == UnfinishedWork::keeping) {
        if (!fs::is_directory(status)) {
            forget_unfinished(store, entry);
            log_line("copie interrompue laissée en place: " + path_text(path) +
                     ": not the folder the launcher made, and never followed");
            return;
        }
        finish_abandoned_copy(store, entry, path, store.backups() / name->finished_name);
    } else if (in_backups) {
        remove_half_copy(store, entry, path, store.backups() / name->finished_name);
    } else if (name->work == UnfinishedWork::moving) {
        finish_slot_taken_aside(store, entry, path, store.saves() / name->finished_name);
    } else if (name->work == UnfinishedWork::restoring) {
        finish_restored_slot(store, entry, path, store.saves() / name->finished_name);
    } else {
        forget_unfinished(store, entry);
    }
}

}  // namespace

void finish_interrupted_backups(const StoreLayout& store) {
    std::vector<UnfinishedEntry> recorded;
    try {
        recorded = recorded_unfinished(store);
    } catch (const LauncherError& failure) {
        log_line(std::string("copie interrompue laissée en place: ") + failure.what());
        return;
    }
    for (const UnfinishedEntry& entry : recorded) {
        if (!owner_has_ended(entry)) continue;
        try {
            finish_entry(store, entry);
        } catch (const LauncherError& failure) {
            log_line(std::string("copie interrompue laissée en place: ") + failure.what());
        }
    }
}
