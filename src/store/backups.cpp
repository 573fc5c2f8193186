#include "store/backups.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/process_id.h"
#include "store/copy_clock.h"
#include "store/folder_ops.h"
#include "store/partial_copy.h"
#include "store/whole_file.h"

namespace fs = std::filesystem;

namespace {

// One copy the launcher made: its folder's name in "backups", the slot it keeps play of, and
// whether it is the slot Delete removed, which counts apart from the Runs' and Saves' copies.
struct RecordedCopy {
    fs::path folder;
    std::string slot;
    bool deleted = false;
};

// What "copies.txt" holds. Unfinished work goes on comment lines, which readers that know only
// copies skip.
struct Record {
    std::vector<RecordedCopy> copies;
    std::vector<UnfinishedEntry> unfinished;
    std::set<fs::path> pinned;
    std::vector<std::pair<fs::path, fs::path>> created;  // copy's folder, a file its action created
};

constexpr std::string_view record_header = "# Copies made by the launcher, oldest first: folder, tab, slot.\n";
constexpr std::string_view deleted_field = "deleted";
constexpr std::string_view unfinished_field = "#unfinished";
constexpr std::string_view pinned_field = "#pinned";
constexpr std::string_view created_field = "#created";

// A tab, a line end or a "%" in a name would break the line it is on: each such byte, and every
// other control character, is written as "%" and two hex digits.
bool escaped_in_record(unsigned char byte) { return byte < 0x20 || byte == 0x7f || byte == '%'; }

std::string escaped(const std::string& text) { return percent_escaped(text, escaped_in_record); }

std::vector<std::string_view> tab_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

template <typename Number>
std::optional<Number> number_in(std::string_view digits) {
    Number value{};
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<UnfinishedEntry> unfinished_in(const std::vector<std::string_view>& fields) {
    if (fields.size() != 6 || (fields[1] != "backups" && fields[1] != "saves") || fields[2].empty())
        return std::nullopt;
    const std::optional<unsigned long> process = number_in<unsigned long>(fields[3]);
    const std::optional<std::uint64_t> start = number_in<std::uint64_t>(fields[4]);
    if (!process || !start) return std::nullopt;
    return UnfinishedEntry{fields[1] == "backups" ? UnfinishedLibrary::backups : UnfinishedLibrary::saves,
                           path_from_text(percent_unescaped(fields[2])), *process, *start,
                           path_from_text(percent_unescaped(fields[5]))};
}

fs::path record_path(const StoreLayout& store) { return store.backups() / backup_record_name; }

// Without a record there is nothing the launcher can tell apart from the player's own folders:
// nothing is counted, and so nothing removed.
Record read_record(const StoreLayout& store) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(record_path(store), error))) return {};
    const std::string text = read_whole_file(record_path(store), "read copies", false);
    Record record;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        const std::vector<std::string_view> fields = tab_fields(line);
        if (fields.front() == unfinished_field) {
            if (std::optional<UnfinishedEntry> entry = unfinished_in(fields)) record.unfinished.push_back(*entry);
            continue;
        }
        if (fields.front() == pinned_field && fields.size() == 2) {
            record.pinned.insert(path_from_text(percent_unescaped(fields[1])));
            continue;
        }
        if (fields.front() == created_field && fields.size() == 3) {
            record.created.emplace_back(path_from_text(percent_unescaped(fields[1])),
                                        path_from_text(percent_unescaped(fields[2])));
            continue;
        }
        // Comments, and lines a hand edit broke: a line that names no copy removes nothing.
        if (line.starts_with('#') || fields.size() < 2 || fields.front().empty()) continue;
        // A third field this launcher does not know marks a copy it leaves uncounted.
        if (fields.size() > 3 || (fields.size() == 3 && fields[2] != deleted_field)) continue;
        record.copies.push_back(
            {path_from_text(percent_unescaped(fields[0])), percent_unescaped(fields[1]), fields.size() == 3});
    }
    return record;
}

// Every write of the record is flushed before its rename, so that a crash never leaves it torn:
// without it the launcher could tell none of its copies from the player's, nor finish its
// unfinished work. `folder_flush` says whether the new record must outlive a crash too.
void write_record(const StoreLayout& store, const Record& record,
                  FolderFlush folder_flush = FolderFlush::with_the_file) {
    std::string text(record_header);
    for (const RecordedCopy& copy : record.copies) {
        text += escaped(path_text(copy.folder)) + "\t" + escaped(copy.slot);
        if (copy.deleted) text += "\t" + std::string(deleted_field);
        text += "\n";
    }
    for (const UnfinishedEntry& entry : record.unfinished) {
        text += std::string(unfinished_field) + "\t" +
                (entry.library == UnfinishedLibrary::backups ? "backups" : "saves") + "\t" +
                escaped(path_text(entry.name)) + "\t" + std::to_string(entry.process) + "\t" +
                std::to_string(entry.process_start) + "\t" + escaped(path_text(entry.kept_from)) + "\n";
    }
    // Only what is said of a copy still recorded: a pin or a list outlives no copy.
    const auto recorded = [&](const fs::path& folder) {
        return std::any_of(record.copies.begin(), record.copies.end(),
                           [&](const RecordedCopy& copy) { return copy.folder == folder; });
    };
    for (const fs::path& folder : record.pinned) {
        if (recorded(folder)) text += std::string(pinned_field) + "\t" + escaped(path_text(folder)) + "\n";
    }
    for (const auto& [folder, file] : record.created) {
        if (recorded(folder)) {
            text +=
                std::string(created_field) + "\t" + escaped(path_text(folder)) + "\t" + escaped(path_text(file)) + "\n";
        }
    }
    replace_whole_file(record_path(store), text, "record copies", folder_flush);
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
        case BackupKind::restored:
            return " avant restauration";
    }
    return "";
}

// Its name says which kind a copy is ("<time> <slot><label>", " (2)" after it when the second of
// its second and slot); Delete's are told by the record. Past the slot's name when it still has
// the one in the folder's name (a slot may be called "x avant Save"), else by its end.
BackupKind kind_of(const RecordedCopy& copy) {
    if (copy.deleted) return BackupKind::deleted;
    std::string name = path_text(copy.folder);
    constexpr std::size_t stamp_size = 20;  // "YYYY-MM-DD HH-MM-SS "
    if (name.size() >= stamp_size && name.compare(stamp_size, copy.slot.size(), copy.slot) == 0)
        name.erase(0, stamp_size + copy.slot.size());
    if (name.ends_with(")")) {
        const std::size_t open = name.rfind(" (");
        if (open != std::string::npos &&
            number_in<int>(std::string_view(name).substr(open + 2, name.size() - open - 3)))
            name.resize(open);
    }
    for (const BackupKind kind : {BackupKind::save, BackupKind::restored}) {
        if (name.ends_with(label_of(kind))) return kind;
    }
    return BackupKind::run;
}

}  // namespace

namespace {

// The record as it is, with a new copy of `slot` named as reserve_backup names it. Returns the
// copy's path.
fs::path add_reserved_copy(const StoreLayout& store, const std::string& slot, BackupKind kind,
                           std::chrono::system_clock::time_point when, Record& record) {
    std::error_code error;
    fs::create_directories(store.backups(), error);
    if (error) throw LauncherError("create folder", store.backups(), error);
    const std::string base = local_time_stamp(when) + " " + slot + label_of(kind);
    const BackupNames names = backup_names(store);
    fs::path name = path_from_text(base);
    for (int number = 2; names.taken(name); ++number) name = path_from_text(base + " (" + std::to_string(number) + ")");
    record = read_record(store);
    record.copies.push_back({name, slot, kind == BackupKind::deleted});
    copy_clock().reached(step_backup_named);
    return store.backups() / name;
}

}  // namespace

fs::path reserve_backup(const StoreLayout& store, const std::string& slot, BackupKind kind,
                        std::chrono::system_clock::time_point when) {
    Record record;
    const fs::path reserved = add_reserved_copy(store, slot, kind, when, record);
    write_record(store, record);
    copy_clock().reached(step_backup_recorded);
    return reserved;
}

fs::path reserve_unfinished_backup(const StoreLayout& store, const std::string& slot, BackupKind kind,
                                   std::chrono::system_clock::time_point when, UnfinishedWork work,
                                   const fs::path& kept_from) {
    Record record;
    const fs::path reserved = add_reserved_copy(store, slot, kind, when, record);
    record.unfinished.push_back(unfinished_of_this_process(store, unfinished_path(reserved, work), kept_from));
    // On the disk before the copy is begun, and so before the action replaces anything: the next
    // start finishes only what the record names.
    write_record(store, record);
    copy_clock().reached(step_backup_recorded);
    return reserved;
}

void forget_backup(const StoreLayout& store, const fs::path& folder) {
    try {
        Record record = read_record(store);
        std::erase_if(record.copies, [&](const RecordedCopy& copy) { return copy.folder == folder.filename(); });
        const BackupNames names = backup_names(store);
        if (record.copies.empty() && record.unfinished.empty() && names.to_come.empty() &&
            names.present == std::set<fs::path>{backup_record_name}) {
            std::error_code error;
            fs::remove(record_path(store), error);
            // Only the folder it made: a "backups" linked elsewhere by the player stays.
            if (!error && !is_link(store.backups())) fs::remove(store.backups(), error);
        } else {
            write_record(store, record, FolderFlush::by_the_caller);
        }
    } catch (const LauncherError&) {
    }
}

namespace {

bool same_unfinished(const UnfinishedEntry& one, const UnfinishedEntry& other) {
    return one.library == other.library && one.name == other.name;
}

// prune_backups, forgetting `finished` (when there is one) and noting the files of `created` as
// made by the action that made `made` (record_created_files) in the same write of the record.
std::vector<fs::path> prune_record(const StoreLayout& store, const fs::path& made, std::size_t keep,
                                   const UnfinishedEntry* finished, const std::vector<fs::path>& created,
                                   FolderFlush folder_flush) {
    Record record = read_record(store);
    if (finished != nullptr) {
        std::erase_if(record.unfinished,
                      [&](const UnfinishedEntry& recorded) { return same_unfinished(recorded, *finished); });
    }
    for (const fs::path& file : created) record.created.emplace_back(made.filename(), file);
    std::vector<RecordedCopy>& copies = record.copies;
    const auto made_copy = std::find_if(copies.begin(), copies.end(),
                                        [&](const RecordedCopy& copy) { return copy.folder == made.filename(); });
    if (made_copy == copies.end()) {
        if (finished != nullptr || !created.empty()) write_record(store, record, folder_flush);
        return {};
    }
    const std::string slot = made_copy->slot;
    const bool deleted = made_copy->deleted;
    // A copy on its way into "backups" keeps its record, and counts once it is there.
    const BackupNames names = backup_names(store);
    std::erase_if(copies, [&](const RecordedCopy& copy) { return !names.taken(copy.folder); });
    const auto counted = [&](const RecordedCopy& copy) {
        return copy.slot == slot && copy.deleted == deleted && names.present.contains(copy.folder) &&
               !record.pinned.contains(copy.folder);
    };
    auto of_slot = static_cast<std::size_t>(std::count_if(copies.begin(), copies.end(), counted));
    std::vector<RecordedCopy> kept;
    std::vector<fs::path> removed;
    std::optional<LauncherError> failure;
    for (RecordedCopy& copy : copies) {
        const bool oldest_of_slot = counted(copy) && of_slot > keep && copy.folder != made.filename();
        if (oldest_of_slot && !failure) {
            try {
                remove_tree(store.backups() / copy.folder);
                removed.push_back(store.backups() / copy.folder);
                --of_slot;
                continue;
            } catch (const LauncherError& removal) {
                failure = removal;
            }
        }
        kept.push_back(std::move(copy));
    }
    copies = std::move(kept);
    write_record(store, record, folder_flush);
    if (failure) throw *failure;
    return removed;
}

std::vector<fs::path> log_and_prune(const StoreLayout& store, const fs::path& made, std::size_t keep,
                                    const UnfinishedEntry* finished, const std::vector<fs::path>& created,
                                    FolderFlush folder_flush) {
    log_line("copie de sauvegarde: " + path_text(made));
    try {
        std::vector<fs::path> removed = prune_record(store, made, keep, finished, created, folder_flush);
        for (const fs::path& old : removed) log_line(std::string(pruned_backup_line) + path_text(old));
        return removed;
    } catch (const LauncherError& failure) {
        log_line(std::string("ancienne copie de sauvegarde laissée en place: ") + failure.what());
    }
    return {};
}

}  // namespace

std::vector<fs::path> prune_backups(const StoreLayout& store, const fs::path& made, std::size_t keep) {
    return prune_record(store, made, keep, nullptr, {}, FolderFlush::with_the_file);
}

std::vector<fs::path> log_and_prune_backups(const StoreLayout& store, const fs::path& made, std::size_t keep) {
    return log_and_prune(store, made, keep, nullptr, {}, FolderFlush::with_the_file);
}

std::vector<fs::path> log_and_prune_finished_backup(const StoreLayout& store, const fs::path& made,
                                                    const UnfinishedEntry& entry, const std::vector<fs::path>& created,
                                                    std::size_t keep) {
    return log_and_prune(store, made, keep, &entry, created, FolderFlush::by_the_caller);
}

std::vector<RecordedBackup> recorded_backups(const StoreLayout& store) {
    const Record record = read_record(store);
    std::error_code error;
    if (!fs::is_directory(store.backups(), error)) return {};
    const BackupNames names = backup_names(store);
    std::vector<RecordedBackup> backups;
    for (const RecordedCopy& copy : record.copies) {
        if (!names.present.contains(copy.folder)) continue;
        RecordedBackup backup{copy.folder, copy.slot, kind_of(copy), record.pinned.contains(copy.folder), {}};
        for (const auto& [folder, file] : record.created) {
            if (folder == copy.folder) backup.created.push_back(file);
        }
        backups.push_back(std::move(backup));
    }
    return backups;
}

void pin_backup(const StoreLayout& store, const fs::path& folder, bool pinned) {
    Record record = read_record(store);
    if (std::none_of(record.copies.begin(), record.copies.end(),
                     [&](const RecordedCopy& copy) { return copy.folder == folder; })) {
        throw LauncherError(FailureKind::no_such_entry, "pin copy", store.backups() / folder,
                            "not a copy the launcher made");
    }
    if (pinned) {
        record.pinned.insert(folder);
    } else {
        record.pinned.erase(folder);
    }
    write_record(store, record);
}

void record_created_files(const StoreLayout& store, const fs::path& folder, const std::vector<fs::path>& created) {
    if (created.empty()) return;
    try {
        Record record = read_record(store);
        for (const fs::path& file : created) record.created.emplace_back(folder.filename(), file);
        write_record(store, record);
    } catch (const LauncherError&) {
    }
}

void rename_backups_slot(const StoreLayout& store, const std::string& old_name, const std::string& new_name) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(record_path(store), error))) return;
    Record record = read_record(store);
    bool renamed = false;
    for (RecordedCopy& copy : record.copies) {
        if (copy.slot == old_name && !copy.deleted) {
            copy.slot = new_name;
            renamed = true;
        }
    }
    if (renamed) write_record(store, record);
}

UnfinishedEntry unfinished_of_this_process(const StoreLayout& store, const fs::path& entry, const fs::path& kept_from) {
    const unsigned long process = current_process_id();
    return {entry.parent_path() == store.saves() ? UnfinishedLibrary::saves : UnfinishedLibrary::backups,
            entry.filename(), process, process_start_time(process).value_or(0), kept_from};
}

fs::path unfinished_entry_path(const StoreLayout& store, const UnfinishedEntry& entry) {
    return (entry.library == UnfinishedLibrary::saves ? store.saves() : store.backups()) / entry.name;
}

void record_unfinished(const StoreLayout& store, const UnfinishedEntry& entry) {
    std::error_code error;
    fs::create_directories(store.backups(), error);
    if (error) throw LauncherError("create folder", store.backups(), error.message());
    Record record = read_record(store);
    std::erase_if(record.unfinished, [&](const UnfinishedEntry& recorded) {
        return recorded.library == entry.library && recorded.name == entry.name;
    });
    record.unfinished.push_back(entry);
    write_record(store, record);
}

void forget_unfinished(const StoreLayout& store, const UnfinishedEntry& entry) {
    try {
        Record record = read_record(store);
        std::erase_if(record.unfinished,
                      [&](const UnfinishedEntry& recorded) { return same_unfinished(recorded, entry); });
        write_record(store, record, FolderFlush::by_the_caller);
    } catch (const LauncherError&) {
    }
}

std::vector<UnfinishedEntry> recorded_unfinished(const StoreLayout& store) { return read_record(store).unfinished; }

bool owner_has_ended(const UnfinishedEntry& entry) {
    if (!process_is_running(entry.process)) return true;
    // An id taken over by a later process: another start time.
    const std::optional<std::uint64_t> start = process_start_time(entry.process);
    return start && *start != entry.process_start;
}
