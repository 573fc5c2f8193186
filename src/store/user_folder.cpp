/*
 * Prepares a launcher folder: makes it and its subfolders, then fills in the assets it lacks from
 * a data folder, which installed_data_folder can find from the program's own path.
 * create_user_folder has to come before copy_missing_assets, since copying a file makes no parent
 * folders.
 */
#include "store/user_folder.h"

#include <string>
#include <system_error>

#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/renames.h"

namespace fs = std::filesystem;

namespace {

void create_missing_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // A file may already hold the name, so the path is looked at again and anything but a folder
    // is reported as file_exists.
    if (!error && !fs::is_directory(folder, error)) error = std::make_error_code(std::errc::file_exists);
    if (error) throw LauncherError("create folder", folder, error);
}

void copy_asset(const fs::path& source, const fs::path& target) {
    fs::path partial = target;
    partial += ".quillmere-partial";
    std::error_code error;
    // Overwriting replaces a partial file that an interrupted start left behind.
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
    if (error) {
        // Taken before the removal below, which overwrites `error`.
        const std::string reason = error.message();
        fs::remove(partial, error);
        throw LauncherError("copy asset", source, reason);
    }
    try {
        rename_no_replace(partial, target);
    } catch (const LauncherError&) {
        fs::remove(partial, error);
        // Another start of the launcher put it there first: that copy is as good as this one.
        if (!entry_exists(target)) throw;
    }
}

}  // namespace

void create_user_folder(const fs::path& folder) {
    create_missing_folder(folder);
    create_missing_folder(folder / "versions");
    create_missing_folder(folder / "saves");
}

void copy_missing_assets(const fs::path& folder, const fs::path& data_folder) {
    for (const char* asset : launcher_assets) {
        if (!entry_exists(folder / asset)) copy_asset(data_folder / asset, folder / asset);
    }
}

// For "/opt/q/bin/launcher" the places tried are "/opt/q/share/quillmere-launcher", "/opt/q/bin"
// and "/opt/q/assets", in that order.
fs::path installed_data_folder(const fs::path& executable) {
    const fs::path beside = executable.parent_path();
    const fs::path prefix = beside.parent_path();
    const fs::path installed = prefix / "share" / user_folder_name;
    // The Windows package is one folder: the program with its assets beside it.
    for (const fs::path& found : {installed, beside, prefix / "assets"}) {
        std::error_code error;
        if (fs::exists(found / "loading.png", error)) return found;
    }
    return installed;
}
