#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "store/backups.h"
#include "store/layout.h"
#include "store/merging_copy.h"

// A launch removes the game's save files and merges a slot over the game data folder; a Save
// merges the game data folder over a slot. Either would lose play the player may want back (play
// not saved, a slot's good save under a broken one). Before it changes anything, each keeps what it
// is about to lose in a safety copy under "backups" (store/backups.h): a Run's named by the slot
// the game data folder's marker names ("sans marqueur" when it has none, cannot be read or names a
// name Run would refuse), a Save's by the slot, with " avant Save". The player restores one by
// copying its files back, into the game data folder or into the slot.
//
// A copy is made under an unfinished name (store/partial_copy.h) and given its own only once no
// file in it is a second name of the file it keeps any more, so that a copy with a name never
// changes when the game writes a file in place. Start-up finishes the copies of a launcher that
// was killed meanwhile (store/interrupted_backups.h).

// What the merging copy of a launch does with the slot's top entries: the save files are always
// copied (the launch removed them first), and the marker is left out, for the launch to put in
// place once every other file is.
TopLevelNames launch_copy_names();
// What the merging copy of a Save does with the game data folder's top entries: the save files are
// always copied, whatever their stamps say.
TopLevelNames save_copy_names();

// One safety copy on its way.
struct SafetyCopy {
    std::filesystem::path folder;      // the name it gets once finished; empty: there was nothing to keep
    std::filesystem::path unfinished;  // where it is until then
    std::filesystem::path kept_from;
    // Files kept as a second name of the kept folder's own file rather than as a copy of it (paths
    // relative to both folders): the action replaces each of those through a new file, so the kept
    // one keeps the old bytes without costing a copy.
    std::vector<std::filesystem::path> linked;
    // Files copied instead (across disks), with what the file copied was: a copy of files the
    // action then did not change is not kept.
    struct Copied {
        std::filesystem::path relative;
        std::optional<FileIdentity> identity;
        std::optional<FileStamp> stamp;
    };
    std::vector<Copied> copied;
};

// The name of the slot whose play `game_data` holds, for a Run's safety copy.
std::string safety_copy_label(const std::filesystem::path& game_data);

// The files of `game_data` (relative paths) that a launch of `slot` would lose: "file0" and
// "quillmere.ini", unless the slot holds the same bytes, and every file the merging copy would
// replace with other bytes: one the slot holds at the same place, unless the copy leaves it alone
// (copy_leaves_alone), and then only when the bytes differ (size compared first). The marker comes
// along when anything else does (it is not play on its own), so a copy put back into the game data
// folder saves into its own slot. Partial files of a killed copy are skipped. Throws LauncherError
// when the game data folder cannot be walked.
std::vector<std::filesystem::path> files_run_would_lose(const std::filesystem::path& game_data,
                                                        const std::filesystem::path& slot);

// Keeps `files` of `kept_from` in a new copy of the play of `slot` (reserve_backup with `kind`
// and `when`), with their folders, contents and modification times, under its unfinished name.
// Each file is linked where the file system allows it and otherwise copied through a temporary
// file and a rename. No files: nothing is written. Throws LauncherError naming each file that
// could not be kept; nothing of the copy is left then.
SafetyCopy make_safety_copy(const StoreLayout& store, const std::filesystem::path& kept_from,
                            const std::vector<std::filesystem::path>& files, const std::string& slot, BackupKind kind,
                            std::chrono::system_clock::time_point when);

// Once the action has written what it writes, or failed: finishes the copy (finish_kept_files; a
// copy of files none of which the action changed is removed) and gives it its name, logging it
// and making room among the copies (log_and_prune_backups). Returns where it is, or an empty path
// when there is none. Throws LauncherError; the copy then keeps its unfinished name.
std::filesystem::path finish_safety_copy(const StoreLayout& store, const SafetyCopy& copy);

// Runs `action`, the change `copy` was made for, then finishes the copy (finish_safety_copy), also
// when the action throws: its files are then whole in place under the unfinished name, for the next
// start to finish should that fail too, and the action's own failure is the one thrown.
void change_with_safety_copy(const StoreLayout& store, const SafetyCopy& copy, const std::function<void()>& action);

// A merging copy of `incoming` over `kept_from` (with `names`) that keeps what it replaces as it
// goes, in one walk: just before it replaces a file of `kept_from` with other bytes (size first,
// then content; a file the copy leaves alone is not even read), that file is kept in a safety copy
// of the play of `slot` (made at the first such file, reserve_backup with `kind` and `when`), and
// the marker comes along once anything else does. A file that cannot be kept is not replaced and
// fails the copy, naming it. The copy is finished as change_with_safety_copy finishes one, also
// when the merging copy throws, whose failure is then the one thrown.
void merge_keeping_what_it_replaces(const StoreLayout& store, const std::filesystem::path& incoming,
                                    const std::filesystem::path& kept_from, const TopLevelNames& names,
                                    const std::string& slot, BackupKind kind,
                                    std::chrono::system_clock::time_point when);
