#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Every entry under a folder and what it is: "folder", "file <size> <hash>" or "link <target>",
// keyed by its path relative to the folder. Two snapshots show what an action touched.
using TreeSnapshot = std::map<std::string, std::string>;

TreeSnapshot snapshot_tree(const std::filesystem::path& root);

// "added x", "removed x" and "changed x" for every entry that differs, in path order.
std::vector<std::string> tree_changes(const TreeSnapshot& before, const TreeSnapshot& after);

// The changes of entries that lie neither at nor under one of `allowed` (relative paths).
std::vector<std::string> changes_outside(const TreeSnapshot& before, const TreeSnapshot& after,
                                         const std::vector<std::string>& allowed);

// The first few changes joined for a table cell: "added saves/x, removed y (+3 more)".
std::string changes_text(const std::vector<std::string>& changes);
