#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The folder operations every action is built from, beside the copies of store/merging_copy.h.
// Each one either does its whole job or throws LauncherError; none retries, and none undoes what
// it did before it failed.

// Names of the immediate sub-folders of `folder` (links to folders included, files skipped),
// in the order the file system lists them. A missing folder fails.
std::vector<std::string> list_folders(const std::filesystem::path& folder);

// Removes `folder` and everything in it, stopping at the first entry that cannot be removed.
// A link is removed itself, never what it points to. A missing folder fails.
void remove_tree(const std::filesystem::path& folder);

// Renames an entry in place; fails when `from` is missing or `to` exists (even an empty folder).
void rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `folder` and its missing parents; fails when it already exists.
void create_folder(const std::filesystem::path& folder);

// Removes one file; fails when it does not exist or is a folder.
void remove_file(const std::filesystem::path& file);
