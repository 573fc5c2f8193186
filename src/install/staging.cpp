#include "install/staging.h"

#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "platform/same_volume.h"
#include "store/folder_ops.h"
#include "store/merging_copy.h"

namespace fs = std::filesystem;

void require_new_version_name(const StoreLayout& store, const std::string& name) {
    std::error_code error;
    if (!fs::is_directory(store.versions(), error)) throw LauncherError("install", store.versions(), "no such folder");
    if (entry_exists(store.version(name))) {
        throw LauncherError("install", store.version(name), "a version of that name is already installed");
    }
}

void clear_staging(const StoreLayout& store) {
    if (entry_exists(store.temp_unpack())) remove_tree(store.temp_unpack());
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

void move_into_versions(const fs::path& unpacked, const StoreLayout& store, const std::string& name) {
    const fs::path target = store.version(name);
    if (on_same_volume(unpacked, store.versions())) {
        rename_no_replace(unpacked, target);
        return;
    }
    const fs::path partial = store.version(name + ".quillmere-partial");
    // Left by an installation killed while copying; it may as well be a version of the user's, so
    // it is never removed here.
    if (entry_exists(partial)) {
        throw LauncherError("install", partial, "already exists (a copy cut short by an earlier installation?)");
    }
    try {
        fresh_copy(unpacked, partial);
        rename_no_replace(partial, target);
    } catch (const LauncherError&) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
    }
}

void discard_staging(const StoreLayout& store) noexcept {
    std::error_code ignored;
    fs::remove_all(store.temp_unpack(), ignored);
}
