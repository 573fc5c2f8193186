/*
 * Wraps the file system's calls so that failures they report, and some outcomes they would let
 * pass, become a LauncherError. The removing, renaming and creating calls look at the entry first,
 * then act; the look and the act are separate steps.
 */
#include "store/folder_ops.h"

#include <system_error>

#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"

namespace fs = std::filesystem;

std::vector<std::string> list_folders(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) throw LauncherError("list folder", folder, error);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) {
        // An entry whose kind cannot be read counts as no folder and is skipped.
        if (entry.is_directory(error)) names.push_back(path_text(entry.path().filename()));
    }
    return names;
}

void remove_tree(const fs::path& folder) {
    // remove_all treats a missing path as success, so absence has to be caught here.
    if (!entry_exists(folder))
        throw LauncherError(FailureKind::no_such_entry, "remove folder", folder, "no such folder");
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) throw LauncherError("remove folder", folder, error);
}

void rename_entry(const fs::path& from, const fs::path& to) {
    if (!entry_exists(from)) throw LauncherError(FailureKind::no_such_entry, "rename", from, "no such folder");
    rename_no_replace(from, to);
}

void create_folder(const fs::path& folder) {
    // create_directories reports no error for a folder already there.
    if (entry_exists(folder))
        throw LauncherError(FailureKind::already_exists, "create folder", folder, "already exists");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw LauncherError("create folder", folder, error);
}

void remove_file(const fs::path& file) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(file, error);
    if (!fs::exists(status)) throw LauncherError(FailureKind::no_such_entry, "remove file", file, "no such file");
    // fs::remove would also take an empty folder away.
    if (fs::is_directory(status)) throw LauncherError("remove file", file, "is a folder");
    fs::remove(file, error);
    if (error) throw LauncherError("remove file", file, error);
}
