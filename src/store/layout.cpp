/*
 * Joins names into paths without touching the disk; only listing versions and requiring the saves
 * folder look at it.
 */
#include "store/layout.h"

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "store/folder_ops.h"

std::filesystem::path StoreLayout::version(const std::string& name) const { return versions() / path_from_text(name); }

std::filesystem::path StoreLayout::slot(const std::string& name) const { return saves() / path_from_text(name); }

std::vector<std::string> list_versions(const StoreLayout& store) {
    std::vector<std::string> names = list_folders(store.versions());
    // Without an interrupted or running copy there is nothing to erase, and the list stays as it
    // is.
    std::erase(names, StoreLayout::versions_incoming_name);
    return names;
}

void require_saves_folder(const StoreLayout& store) {
    std::error_code error;
    // A failed look-up yields false here rather than a filesystem_error, so callers get
    // LauncherError either way.
    if (!std::filesystem::is_directory(store.saves(), error)) {
        throw LauncherError(FailureKind::no_such_entry, "find save slots", store.saves(), "no such folder");
    }
}
