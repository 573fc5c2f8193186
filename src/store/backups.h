#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/layout.h"
#include "store/partial_copy.h"

// The launcher's copies in "backups": the play a Run or a Save replaced and the slots Delete
// removed, each a folder "<YYYY-MM-DD HH-MM-SS> <slot>" with a label for its kind. The player gets
// one back by moving or copying its folder. The launcher records the copies it made, oldest first,
// in "backups"/"copies.txt": only those are ever removed, per slot, in the order they were made,
// whatever the clock said when it named them. Every other entry of "backups" is the player's.
// Each line is a folder, a tab and the slot, with a tab and "deleted" after a slot Delete removed;
// comment lines ("#") carry the unfinished work, the copies the player pinned and the files a Save
// created, which readers of copies alone skip.

enum class BackupKind {
    run,       // "<time> <slot>": what a Run replaced of the play of <slot>
    save,      // "<time> <slot> avant Save": what a Save replaced in the slot
    deleted,   // "<time> <slot> supprimée": the slot Delete removed, whole
    restored,  // "<time> <slot> avant restauration": the slot a restore replaced, whole
};

inline constexpr std::size_t backups_kept = 20;  // of each slot
inline constexpr const char* backup_record_name = "copies.txt";
// How the log, and the notes an action returns for the window, begin the line of each old copy
// pruned to make room.
inline constexpr std::string_view pruned_backup_line = "ancienne copie de sauvegarde retirée: ";

// Picks the name of a new copy of the play of `slot` (its name as text, path_text's for a name that
// is not), made at `when` (local time): the form of `kind`, then " (2)", " (3)"... while that name
// is taken by an entry of "backups" or by a copy on its way there. Records it as the newest copy
// of `slot` and returns its path; creates "backups" if needed, nothing else. Throws LauncherError.
std::filesystem::path reserve_backup(const StoreLayout& store, const std::string& slot, BackupKind kind,
                                     std::chrono::system_clock::time_point when);

// As reserve_backup, for a copy that this process makes from the files of `kept_from` under the
// unfinished name `work` gives it (store/partial_copy.h): the copy's name and its unfinished entry
// (record_unfinished) go into the record in one write, on the disk when this returns.
std::filesystem::path reserve_unfinished_backup(const StoreLayout& store, const std::string& slot, BackupKind kind,
                                                std::chrono::system_clock::time_point when, UnfinishedWork work,
                                                const std::filesystem::path& kept_from);

// Takes back the name reserve_backup gave `folder`, for a copy that was not made after all (it
// failed, or held nothing worth keeping): its record goes, and so do the record and "backups"
// themselves when nothing else is left in them. Failures are ignored: a record naming nothing is
// forgotten by the next prune_backups, and so the record's new name is not flushed either.
void forget_backup(const StoreLayout& store, const std::filesystem::path& folder);

// Once the copy `made` (a path reserve_backup gave) is in place: removes all but the `keep` newest
// copies of its slot that the record names, never `made` itself nor a pinned one (which do not
// count either), and forgets the recorded copies
// that are gone (a player who moved one back, say). Delete's copies of a slot count apart from its
// Runs' and Saves': a new slot of a deleted one's name never pushes the deleted one out. Without a
// record nothing is removed. Returns the copies removed. Throws LauncherError on the first copy
// that cannot be removed; the record then still names it.
std::vector<std::filesystem::path> prune_backups(const StoreLayout& store, const std::filesystem::path& made,
                                                 std::size_t keep = backups_kept);

// Once the copy `made` is in place: logs where it is ("copie de sauvegarde: {path}"), then makes
// room for it (prune_backups), logging each copy removed ("ancienne copie de sauvegarde retirée:
// {path}"), and returns those. A copy that cannot be removed is logged and left: old copies left
// in place cost room, not play.
std::vector<std::filesystem::path> log_and_prune_backups(const StoreLayout& store, const std::filesystem::path& made,
                                                         std::size_t keep = backups_kept);

// One copy the record names and "backups" holds, as the copies window lists it.
struct RecordedBackup {
    std::filesystem::path folder;  // its name in "backups"
    std::string slot;              // the slot it keeps play of, under the slot's current name
    BackupKind kind = BackupKind::run;
    bool pinned = false;
    // The files (and folders) the action created in the folder it kept from, relative to it: what
    // putting the copy back takes away again. Known for the copies made since it was recorded.
    std::vector<std::filesystem::path> created;
};

// The copies of the record that are in "backups" now (unfinished ones are not), oldest first.
// Throws LauncherError.
std::vector<RecordedBackup> recorded_backups(const StoreLayout& store);

// Pins the copy `folder` (its name in "backups"), or unpins it: a pinned copy is never pruned.
// Throws LauncherError, also for a folder the record does not name.
void pin_backup(const StoreLayout& store, const std::filesystem::path& folder, bool pinned);

// Notes that the action that made the copy `folder` created `created` in the folder it kept from.
// Failures are ignored: without the list, putting the copy back leaves those files in place.
void record_created_files(const StoreLayout& store, const std::filesystem::path& folder,
                          const std::vector<std::filesystem::path>& created);

// The slot `old_name` is now called `new_name`: the Runs' and Saves' copies of its play follow
// it, so that a copy put back goes under the slot's current name. Delete's copies keep theirs: a
// deleted slot comes back under the name it had. Throws LauncherError.
void rename_backups_slot(const StoreLayout& store, const std::string& old_name, const std::string& new_name);

// Work of the launcher under an unfinished name (store/partial_copy.h), recorded in the record of
// copies before the entry is made and forgotten once it is finished: start-up touches only what
// the record names, and only once the process that made it has ended.
enum class UnfinishedLibrary { backups, saves };

struct UnfinishedEntry {
    UnfinishedLibrary library;
    std::filesystem::path name;  // its name in its library
    unsigned long process = 0;   // who makes it, and when that process started (0: not known)
    std::uint64_t process_start = 0;
    // A safety copy's: the folder its files were kept from. A slot's folder taken aside by Delete:
    // the whole copy of it in "backups".
    std::filesystem::path kept_from;
};

// `entry` (a path in "backups" or "saves"), made by this process.
UnfinishedEntry unfinished_of_this_process(const StoreLayout& store, const std::filesystem::path& entry,
                                           const std::filesystem::path& kept_from);
std::filesystem::path unfinished_entry_path(const StoreLayout& store, const UnfinishedEntry& entry);

// Adds `entry` to the record (creating "backups" if needed), in place of one of its library and
// name recorded before. Throws LauncherError: work that
// cannot be recorded is not begun.
void record_unfinished(const StoreLayout& store, const UnfinishedEntry& entry);
// Takes `entry` (by library and name) out of the record. Failures are ignored: an entry left
// recorded is looked at by the next start, which finds it finished or gone. For the same reason
// the record's new name is not flushed: a crash that loses it leaves what a crash just before
// would have.
void forget_unfinished(const StoreLayout& store, const UnfinishedEntry& entry);
// As log_and_prune_backups, for the copy `made` that was the unfinished `entry` until it got its
// name and whose action created `created`: the same write of the record forgets the entry
// (forget_unfinished) and notes those files (record_created_files). The record's new name is not
// flushed: the caller flushes "backups" once for it and the copy's own new name.
std::vector<std::filesystem::path> log_and_prune_finished_backup(const StoreLayout& store,
                                                                 const std::filesystem::path& made,
                                                                 const UnfinishedEntry& entry,
                                                                 const std::vector<std::filesystem::path>& created,
                                                                 std::size_t keep = backups_kept);
// The unfinished work the record names. Throws LauncherError.
std::vector<UnfinishedEntry> recorded_unfinished(const StoreLayout& store);
// Whether the process that made `entry` has ended: none of its id runs, or one that started at
// another time took the id over.
bool owner_has_ended(const UnfinishedEntry& entry);
