#include "store/interrupted_backups.h"

#include <vector>

#include "platform/console.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "store/backups.h"
#include "store/kept_files.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

namespace {

struct Abandoned {
    fs::path folder;
    UnfinishedName name;
};

std::vector<Abandoned> abandoned_in(const fs::path& library) {
    std::vector<Abandoned> found;
    std::error_code error;
    for (fs::directory_iterator entry(library, error), end; !error && entry != end; entry.increment(error)) {
        const std::optional<UnfinishedName> name = unfinished_name(entry->path().filename());
        if (name && name->abandoned) found.push_back({entry->path(), *name});
    }
    return found;
}

void remove_abandoned(const StoreLayout& store, const Abandoned& abandoned) {
    std::error_code error;
    fs::remove_all(abandoned.folder, error);
    if (error) throw LauncherError("remove folder", abandoned.folder, error);
    if (abandoned.folder.parent_path() == store.backups())
        forget_backup(store, store.backups() / abandoned.name.finished_name);
    log_line("copie interrompue retirée: " + path_text(abandoned.folder));
}

void finish_abandoned_copy(const StoreLayout& store, const Abandoned& copy) {
    if (!finish_kept_files(copy.folder, files_under(copy.folder), true)) {
        forget_backup(store, store.backups() / copy.name.finished_name);
        log_line("copie de sauvegarde interrompue retirée, rien n'y avait changé: " + path_text(copy.folder));
        return;
    }
    const fs::path named = store.backups() / copy.name.finished_name;
    rename_no_replace(copy.folder, named);
    log_and_prune_backups(store, named);
}

}  // namespace

void finish_interrupted_backups(const StoreLayout& store) {
    for (const fs::path& library : {store.backups(), store.saves()}) {
        for (const Abandoned& abandoned : abandoned_in(library)) {
            const bool in_backups = library == store.backups();
            // A safety copy is only ever made in "backups"; a slot's folder is only ever moving in "saves".
            if (!in_backups && abandoned.name.work != UnfinishedWork::moving) continue;
            try {
                if (abandoned.name.work == UnfinishedWork::keeping) {
                    finish_abandoned_copy(store, abandoned);
                } else {
                    remove_abandoned(store, abandoned);
                }
            } catch (const LauncherError& failure) {
                log_line(std::string("copie interrompue laissée en place: ") + failure.what());
            }
        }
    }
}
