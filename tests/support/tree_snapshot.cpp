/*
 * Records a folder tree as a sorted map from relative path to a short description, and compares
 * two such maps. Files are reduced to size and hash, so contents are not kept in memory. The
 * comparison yields strings of a verb, a space and a path, which the filter takes apart again and
 * the last function shortens for display.
 */
#include "support/tree_snapshot.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// `buffer` is the caller's, one for the whole walk: a tree of many small files would otherwise
// spend most of its time (under AddressSanitizer nearly all) allocating and clearing buffers.
std::string file_digest(const fs::path& file, std::vector<char>& buffer) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over 8-byte words: enough to see a change
    std::uintmax_t size = 0;
    // The last, short block makes the read fail but still has a count. With a 65536-byte buffer, a
    // file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t at = 0; at < got; at += 8) {
            std::uint64_t word = 0;
            // A tail under 8 bytes is padded with the word's zeros; the size in the digest tells
            // it from a file that really ends in zeros.
            std::memcpy(&word, buffer.data() + at, std::min<std::size_t>(8, got - at));
            hash = (hash ^ word) * 1099511628211ull;
        }
        size += got;
    }
    return "file " + std::to_string(size) + " " + std::to_string(hash) + (in.bad() ? " unreadable" : "");
}

// The slash check keeps siblings apart: "saves" covers "saves/x" but not "saves2".
bool lies_under(const std::string& path, const std::string& prefix) {
    return path == prefix || (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
}

}  // namespace

TreeSnapshot snapshot_tree(const fs::path& root) {
    TreeSnapshot snapshot;
    std::vector<char> buffer(1 << 16);
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        // Generic form uses forward slashes on every platform, which the prefix test relies on.
        const std::string key = entry->path().lexically_relative(root).generic_string();
        // The link itself is examined, not its target, so a link to a folder is recorded as a
        // link.
        const fs::file_status status = entry->symlink_status();
        if (fs::is_symlink(status)) {
            snapshot[key] = "link " + fs::read_symlink(entry->path(), error).string();
        } else if (fs::is_directory(status)) {
            snapshot[key] = "folder";
        } else {
            snapshot[key] = file_digest(entry->path(), buffer);
        }
    }
    // A failed walk leaves a partial snapshot; this entry makes it differ from a complete one.
    if (error) snapshot["?"] = "walk failed: " + error.message();
    return snapshot;
}

std::vector<std::string> tree_changes(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::vector<std::string> changes;
    // Removals and changes come first in path order, then additions in theirs.
    for (const auto& [path, what] : before) {
        auto found = after.find(path);
        if (found == after.end()) {
            changes.push_back("removed " + path);
        } else if (found->second != what) {
            changes.push_back("changed " + path);
        }
    }
    for (const auto& [path, what] : after) {
        if (!before.contains(path)) changes.push_back("added " + path);
    }
    return changes;
}

std::vector<std::string> changes_outside(const TreeSnapshot& before, const TreeSnapshot& after,
                                         const std::vector<std::string>& allowed) {
    std::vector<std::string> outside;
    for (const std::string& change : tree_changes(before, after)) {
        // Cuts at the first space only, so paths with spaces survive: "changed saves/my world"
        // gives "saves/my world".
        const std::string path = change.substr(change.find(' ') + 1);
        bool inside = false;
        for (const std::string& prefix : allowed) inside = inside || lies_under(path, prefix);
        if (!inside) outside.push_back(change);
    }
    return outside;
}

std::string changes_text(const std::vector<std::string>& changes) {
    std::string text;
    // Five changes show three, followed by " (+2 more)".
    const std::size_t shown = std::min<std::size_t>(changes.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : ", ") + changes[i];
    if (changes.size() > shown) text += " (+" + std::to_string(changes.size() - shown) + " more)";
    return text.empty() ? "none" : text;
}
