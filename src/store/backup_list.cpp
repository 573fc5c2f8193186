/*
 * Builds the rows for one slot's copies and adds up the room "backups" takes. Each row starts from
 * what the record says, walked backwards because it is kept oldest first, then gets its sizes from
 * a fresh walk of the copy's folder. Nothing is cached, so a call takes longer the more files
 * there are on disk.
 */
#include "store/backup_list.h"

#include <algorithm>

#include "platform/path_text.h"
#include "store/marker.h"

namespace fs = std::filesystem;

namespace {

struct FolderSize {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Nothing is followed: a link the player put in a copy is not the copy's room.
FolderSize size_of(const fs::path& folder, bool marker_aside) {
    FolderSize size;
    std::error_code error;
    // A missing folder gives zeros; an error part-way ends the walk with what was counted so far.
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code status_error;
        // is_regular_file looks through a link to its target, so links need their own test.
        if (!entry->is_regular_file(status_error) || entry->is_symlink(status_error)) continue;
        // A file of the marker's name deeper in the copy still counts.
        if (marker_aside && entry->path().parent_path() == folder && entry->path().filename() == marker_file_name)
            continue;
        ++size.files;
        size.bytes += entry->file_size(status_error);
    }
    return size;
}

// "YYYY-MM-DD HH-MM-SS" at the start of its name, with the time as a clock shows it.
std::string made_at(const fs::path& folder) {
    std::string stamp = path_text(folder).substr(0, 19);
    // "2024-05-01 14-03-09 Slot" gives "2024-05-01 14:03:09"; another form keeps its first 19
    // bytes unchanged.
    if (stamp.size() == 19 && stamp[13] == '-' && stamp[16] == '-') {
        stamp[13] = ':';
        stamp[16] = ':';
    }
    return stamp;
}

// The files among `created`: a folder made for them holds another of them.
std::uint64_t created_files(const std::vector<fs::path>& created) {
    std::uint64_t files = 0;
    for (const fs::path& entry : created) {
        const bool holds_another = std::any_of(created.begin(), created.end(), [&](const fs::path& other) {
            // Compared part by part, "a" holds "a/b" but not "ab": of these three, two count.
            const auto [end, _] = std::mismatch(entry.begin(), entry.end(), other.begin(), other.end());
            return other != entry && end == entry.end();
        });
        if (!holds_another) ++files;
    }
    return files;
}

ListedBackup listed(const StoreLayout& store, const RecordedBackup& backup) {
    ListedBackup row{backup, made_at(backup.folder), 0, 0, 0};
    const FolderSize size = size_of(store.backups() / backup.folder, true);
    row.files = size.files;
    row.bytes = size.bytes;
    // Created files are known only from the record: 3 files in the copy and 2 created give 5.
    // Other kinds keep 0.
    if (backup.kind == BackupKind::save) row.changed = size.files + created_files(backup.created);
    return row;
}

}  // namespace

std::vector<ListedBackup> listed_backups(const StoreLayout& store, const std::string& slot) {
    const std::vector<RecordedBackup> recorded = recorded_backups(store);
    std::vector<ListedBackup> rows;
    for (auto backup = recorded.rbegin(); backup != recorded.rend(); ++backup) {
        if (backup->kind != BackupKind::deleted && backup->slot == slot) rows.push_back(listed(store, *backup));
    }
    // A second pass, as the record mixes deleted slots with the other copies.
    for (auto backup = recorded.rbegin(); backup != recorded.rend(); ++backup) {
        if (backup->kind == BackupKind::deleted) rows.push_back(listed(store, *backup));
    }
    return rows;
}

// Markers, the record and the player's own folders count here too.
std::uint64_t backups_room(const StoreLayout& store) { return size_of(store.backups(), false).bytes; }
