#include "install/staging.h"

#include "platform/durable_files.h"
#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "platform/same_volume.h"
#include "store/folder_ops.h"
#include "store/merging_copy.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

void require_new_version_name(const StoreLayout& store, const std::string& name) {
    std::error_code error;
    if (!fs::is_directory(store.versions(), error))
        throw LauncherError(FailureKind::no_such_entry, "install", store.versions(), "no such folder");
    // The listing would never show a version of that name.
    if (name == StoreLayout::versions_incoming_name) {
        throw LauncherError("install", store.version(name), "the name of the launcher's own folder in versions");
    }
    if (entry_exists(store.version(name))) {
        throw LauncherError(FailureKind::already_exists, "install", store.version(name),
                            "a version of that name is already installed");
    }
}

namespace {

// Removes the partial copies in `folder` of processes that no longer run, and then `folder` itself
// when nothing else is left. A link of that name is removed itself, never followed.
void remove_dead_copies(const fs::path& folder) {
    std::error_code error;
    if (!entry_exists(folder)) return;
    if (!fs::is_directory(fs::symlink_status(folder, error))) {
        remove_file(folder);
        return;
    }
    std::vector<fs::path> dead;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = path_text(entry->path().filename());
        if (is_partial_copy_name(name) && is_dead_leftover(name)) dead.push_back(entry->path());
    }
    if (error) throw LauncherError("list folder", folder, error);
    for (const fs::path& copy : dead) remove_tree(copy);
    std::error_code not_empty;
    fs::remove(folder, not_empty);  // fails, and so keeps it, while a live launcher copies there
}

// The folder on the versions disk to copy into, a real folder of its own.
fs::path prepare_incoming(const StoreLayout& store) {
    const fs::path incoming = store.versions_incoming();
    std::error_code error;
    if (entry_exists(incoming) && !fs::is_directory(fs::symlink_status(incoming, error))) remove_file(incoming);
    if (!entry_exists(incoming)) create_folder(incoming);
    return incoming;
}

}  // namespace

void clear_staging(const StoreLayout& store) {
    if (entry_exists(store.temp_unpack())) remove_tree(store.temp_unpack());
    remove_dead_copies(store.versions_incoming());
    // A launcher killed while it wrote a version's record leaves the record's partial file.
    remove_dead_partial_copies(store.versions());
}

fs::path create_staging(const StoreLayout& store) {
    create_folder(store.temp_unpack());
    return store.temp_unpack();
}

fs::path unpacked_release(const StoreLayout& store, const std::string& tag) {
    const fs::path folder = store.temp_unpack() / path_from_text(tag);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) {
        throw LauncherError("install", store.temp_zip(),
                            "the archive holds no folder named as the tag \"" + tag + "\"");
    }
    if (!fs::is_regular_file(fs::symlink_status(folder / game_executable_name, error))) {
        throw LauncherError("install", store.temp_zip(),
                            "the archive's folder \"" + tag + "\" holds no " + game_executable_name);
    }
    return folder;
}

void move_into_versions(const fs::path& unpacked, const StoreLayout& store, const std::string& name,
                        const std::function<void(const fs::path& folder)>& before_rename) {
    const fs::path target = store.version(name);
    // The version is on the disk before its one rename makes it listed, and the rename after it.
    if (on_same_volume(unpacked, store.versions())) {
        flush_tree(unpacked);
        if (before_rename) before_rename(unpacked);
        rename_no_replace(unpacked, target);
        flush_folder(store.versions());
        return;
    }
    const fs::path partial = partial_copy_path(prepare_incoming(store) / path_from_text(name));
    // Only a killed process of this one's id could have left it: one launcher installs at a time.
    if (entry_exists(partial)) remove_tree(partial);
    try {
        fresh_copy(unpacked, partial);
        flush_tree(partial);
        if (before_rename) before_rename(partial);
        rename_no_replace(partial, target);
        flush_folder(store.versions());
    } catch (const LauncherError&) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        fs::remove(store.versions_incoming(), ignored);
        throw;
    }
    std::error_code ignored;
    fs::remove(store.versions_incoming(), ignored);
}

void discard_staging(const StoreLayout& store) noexcept {
    std::error_code ignored;
    fs::remove_all(store.temp_unpack(), ignored);
}
