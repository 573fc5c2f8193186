#include "store/backups.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "store/folder_ops.h"
#include "store/partial_copy.h"
#include "store/whole_file.h"

namespace fs = std::filesystem;

namespace {

// One copy the launcher made: its folder's name in "backups" and the slot it keeps play of.
struct RecordedCopy {
    fs::path folder;
    std::string slot;
};

constexpr std::string_view record_header = "# Copies made by the launcher, oldest first: folder, tab, slot.\n";

// A tab, a line end or a "%" in a name would break the line it is on: each such byte, and every
// other control character, is written as "%" and two hex digits.
bool escaped_in_record(unsigned char byte) { return byte < 0x20 || byte == 0x7f || byte == '%'; }

// "YYYY-MM-DD HH-MM-SS " at the front: the form of every copy the launcher names.
constexpr std::string_view stamp_shape = "0000-00-00 00-00-00 ";

bool has_stamp_shape(std::string_view name) {
    if (name.size() <= stamp_shape.size()) return false;
    for (std::size_t i = 0; i < stamp_shape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (stamp_shape[i] == '0' ? !digit : name[i] != stamp_shape[i]) return false;
    }
    return true;
}

// The slot of a copy that launchers made before they kept a record: its name after the time,
// without the " (2)" of a second copy in the same second.
std::string slot_in_name(std::string_view name) {
    std::string_view slot = name.substr(stamp_shape.size());
    if (slot.ends_with(")")) {
        const std::size_t open = slot.rfind(" (");
        const std::string_view number =
            open == std::string_view::npos ? "" : slot.substr(open + 2, slot.size() - open - 3);
        if (!number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            slot = slot.substr(0, open);
    }
    return std::string(slot);
}

// Without a record, the copies earlier launchers made are taken from their names, in the order of
// the times in them: the only order there is for those.
std::vector<RecordedCopy> copies_named_before_the_record(const StoreLayout& store) {
    std::vector<RecordedCopy> copies;
    std::error_code error;
    for (fs::directory_iterator entry(store.backups(), error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = path_text(entry->path().filename());
        std::error_code kind_error;
        if (has_stamp_shape(name) && !unfinished_name(name) && entry->is_directory(kind_error) &&
            !entry->is_symlink(kind_error)) {
            copies.push_back({entry->path().filename(), slot_in_name(name)});
        }
    }
    std::sort(copies.begin(), copies.end(),
              [](const RecordedCopy& one, const RecordedCopy& other) { return one.folder < other.folder; });
    return copies;
}

fs::path record_path(const StoreLayout& store) { return store.backups() / backup_record_name; }

std::vector<RecordedCopy> read_record(const StoreLayout& store) {
    std::error_code error;
    if (!fs::exists(record_path(store), error)) return copies_named_before_the_record(store);
    const std::string text = read_whole_file(record_path(store), "read copies");
    std::vector<RecordedCopy> copies;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        const std::size_t tab = line.find('\t');
        // Comments, and lines a hand edit broke: a line that names no copy removes nothing.
        if (line.starts_with('#') || tab == std::string_view::npos || tab == 0) continue;
        copies.push_back(
            {path_from_text(percent_unescaped(line.substr(0, tab))), percent_unescaped(line.substr(tab + 1))});
    }
    return copies;
}

void write_record(const StoreLayout& store, const std::vector<RecordedCopy>& copies) {
    std::string text(record_header);
    for (const RecordedCopy& copy : copies) {
        text += percent_escaped(path_text(copy.folder), escaped_in_record) + "\t" +
                percent_escaped(copy.slot, escaped_in_record) + "\n";
    }
    replace_whole_file(record_path(store), text, "record copies");
}

// The names of the entries of "backups", and apart the names the copies on their way there will
// get: a new copy may take neither.
struct BackupNames {
    std::set<fs::path> present;
    std::set<fs::path> to_come;

    bool taken(const fs::path& name) const { return present.contains(name) || to_come.contains(name); }
};

BackupNames backup_names(const StoreLayout& store) {
    BackupNames names;
    std::error_code error;
    for (fs::directory_iterator entry(store.backups(), error), end; !error && entry != end; entry.increment(error)) {
        const fs::path name = entry->path().filename();
        if (const std::optional<UnfinishedName> unfinished = unfinished_name(name)) {
            names.to_come.insert(unfinished->finished_name);
        } else {
            names.present.insert(name);
        }
    }
    if (error) throw LauncherError("list folder", store.backups(), error);
    return names;
}

const char* label_of(BackupKind kind) {
    switch (kind) {
        case BackupKind::run:
            return "";
        case BackupKind::save:
            return " avant Save";
        case BackupKind::deleted:
            return " supprimée";
    }
    return "";
}

}  // namespace

fs::path reserve_backup(const StoreLayout& store, const std::string& slot, BackupKind kind,
                        std::chrono::system_clock::time_point when) {
    std::error_code error;
    fs::create_directories(store.backups(), error);
    if (error) throw LauncherError("create folder", store.backups(), error);
    const std::string base = local_time_stamp(when) + " " + slot + label_of(kind);
    const BackupNames names = backup_names(store);
    fs::path name = path_from_text(base);
    for (int number = 2; names.taken(name); ++number) name = path_from_text(base + " (" + std::to_string(number) + ")");
    std::vector<RecordedCopy> copies = read_record(store);
    copies.push_back({name, slot});
    write_record(store, copies);
    return store.backups() / name;
}

void forget_backup(const StoreLayout& store, const fs::path& folder) {
    try {
        std::vector<RecordedCopy> copies = read_record(store);
        std::erase_if(copies, [&](const RecordedCopy& copy) { return copy.folder == folder.filename(); });
        const BackupNames names = backup_names(store);
        if (copies.empty() && names.to_come.empty() && names.present == std::set<fs::path>{backup_record_name}) {
            std::error_code error;
            fs::remove(record_path(store), error);
            // Only the folder it made: a "backups" linked elsewhere by the player stays.
            if (!error && !is_link(store.backups())) fs::remove(store.backups(), error);
        } else {
            write_record(store, copies);
        }
    } catch (const LauncherError&) {
    }
}

void prune_backups(const StoreLayout& store, const fs::path& made, std::size_t keep) {
    std::vector<RecordedCopy> copies = read_record(store);
    const auto made_copy = std::find_if(copies.begin(), copies.end(),
                                        [&](const RecordedCopy& copy) { return copy.folder == made.filename(); });
    if (made_copy == copies.end()) return;
    const std::string slot = made_copy->slot;
    // A copy on its way into "backups" keeps its record, and counts once it is there.
    const BackupNames names = backup_names(store);
    std::erase_if(copies, [&](const RecordedCopy& copy) { return !names.taken(copy.folder); });
    const auto counted = [&](const RecordedCopy& copy) {
        return copy.slot == slot && names.present.contains(copy.folder);
    };
    auto of_slot = static_cast<std::size_t>(std::count_if(copies.begin(), copies.end(), counted));
    std::vector<RecordedCopy> kept;
    std::optional<LauncherError> failure;
    for (RecordedCopy& copy : copies) {
        const bool oldest_of_slot = counted(copy) && of_slot > keep && copy.folder != made.filename();
        if (oldest_of_slot && !failure) {
            try {
                remove_tree(store.backups() / copy.folder);
                --of_slot;
                continue;
            } catch (const LauncherError& removal) {
                failure = removal;
            }
        }
        kept.push_back(std::move(copy));
    }
    write_record(store, kept);
    if (failure) throw *failure;
}

void log_and_prune_backups(const StoreLayout& store, const fs::path& made) {
    log_line("copie de sauvegarde: " + path_text(made));
    try {
        prune_backups(store, made);
    } catch (const LauncherError& failure) {
        log_line(std::string("ancienne copie de sauvegarde laissée en place: ") + failure.what());
    }
}
