#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "store/layout.h"

// The launcher's copies in "backups": the play a Run or a Save replaced and the slots Delete
// removed, each a folder "<YYYY-MM-DD HH-MM-SS> <slot>" with a label for its kind. The player gets
// one back by moving or copying its folder. The launcher records the copies it made, oldest first,
// in "backups"/"copies.txt": only those are ever removed, per slot, in the order they were made,
// whatever the clock said when it named them. Every other entry of "backups" is the player's.

enum class BackupKind {
    run,      // "<time> <slot>": what a Run replaced of the play of <slot>
    save,     // "<time> <slot> avant Save": what a Save replaced in the slot
    deleted,  // "<time> <slot> supprimée": the slot Delete removed, whole
};

inline constexpr std::size_t backups_kept = 20;  // of each slot
inline constexpr const char* backup_record_name = "copies.txt";

// Picks the name of a new copy of the play of `slot` (its name as text, path_text's for a name that
// is not), made at `when` (local time): the form of `kind`, then " (2)", " (3)"... while that name
// is taken by an entry of "backups" or by a copy on its way there. Records it as the newest copy
// of `slot` and returns its path; creates "backups" if needed, nothing else. Throws LauncherError.
std::filesystem::path reserve_backup(const StoreLayout& store, const std::string& slot, BackupKind kind,
                                     std::chrono::system_clock::time_point when);

// Takes back the name reserve_backup gave `folder`, for a copy that was not made after all (it
// failed, or held nothing worth keeping): its record goes, and so do the record and "backups"
// themselves when nothing else is left in them. Failures are ignored: a record naming nothing is
// forgotten by the next prune_backups.
void forget_backup(const StoreLayout& store, const std::filesystem::path& folder);

// Once the copy `made` (a path reserve_backup gave) is in place: removes all but the `keep` newest
// copies of its slot that the record names, never `made` itself, and forgets the recorded copies
// that are gone (a player who moved one back, say). Throws LauncherError on the first copy that
// cannot be removed; the record then still names it.
void prune_backups(const StoreLayout& store, const std::filesystem::path& made, std::size_t keep = backups_kept);

// Once the copy `made` is in place: logs where it is ("copie de sauvegarde: {path}"), then makes
// room for it (prune_backups). A copy that cannot be removed is logged and left: old copies left
// in place cost room, not play.
void log_and_prune_backups(const StoreLayout& store, const std::filesystem::path& made);
