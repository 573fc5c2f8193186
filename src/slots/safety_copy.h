#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "store/backups.h"
#include "store/kept_files.h"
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

// One safety copy on its way (KeepingAsItGoes's own).
struct SafetyCopy {
    std::filesystem::path folder;      // the name it gets once finished; empty: there was nothing to keep
    std::filesystem::path unfinished;  // where it is until then
    std::filesystem::path kept_from;
    // Files kept as a second name of the kept folder's own file rather than as a copy of it (paths
    // relative to both folders): the action replaces each of those through a new file, so the kept
    // one keeps the old bytes without costing a copy.
    std::vector<KeptLink> linked;
    // Files copied instead (across disks), with what the file copied was: a copy of files the
    // action then did not change is not kept.
    struct Copied {
        std::filesystem::path relative;
        std::optional<FileIdentity> identity;
        std::optional<FileStamp> stamp;
    };
    std::vector<Copied> copied;
    // The marker of kept_from, when it was kept: what it was, so that it is put back if the
    // action fails after it changed it. It is kept as a copy of its own, never as a second name,
    // since the action may leave the marker in place.
    std::optional<Copied> marker;
    // Whether something was written into the copy since it was last flushed.
    bool unflushed = false;
    // Files and folders the action created in kept_from (paths relative to it), in the order it
    // created them: taken away again, last first, if it fails.
    std::vector<std::filesystem::path> created;
};

// The name of the slot whose play `game_data` holds, for a Run's safety copy.
std::string safety_copy_label(const std::filesystem::path& game_data);

// A safety copy made as the action goes, in its own walk, rather than from a list made by walking
// both folders first: the action calls keep() just before it replaces a file of `kept_from`, and
// the copy (reserve_backup with `slot`, `kind` and `when`) is made at the first file kept, or at
// start().
class KeepingAsItGoes {
  public:
    KeepingAsItGoes(const StoreLayout& store, std::filesystem::path kept_from, std::string slot, BackupKind kind,
                    std::chrono::system_clock::time_point when);

    // Makes the copy now, so that one that cannot be made fails before anything changes. Throws
    // LauncherError.
    void start();

    // Keeps `target`, a file of `kept_from`, unless `replacement` holds the same bytes (size first,
    // then content), and notes a `target` that does not exist yet as created: the BeforeReplacing
    // of a merging copy, safe on its threads. Returns the reason when the file could not be kept:
    // it must not be replaced then.
    std::string keep(const std::filesystem::path& replacement, const std::filesystem::path& target);

    // Puts `kept_from`'s marker in the copy, when there is a copy, so that the copy put back saves
    // into its own slot. It does not count as a kept file: a copy of a marker alone is removed.
    // The copy is made with the marker as it is when the copy begins, so this only matters for a
    // marker that came later.
    void keep_marker();

    // Forces what the copy holds so far to the disk, before the files it keeps are replaced or
    // removed: the BeforePublishing of a merging copy. A copy nothing was written into since its
    // last flush costs nothing. Throws LauncherError.
    void flush_kept();

    // Runs `action`, then finishes the copy (finish_safety_copy), also when the action throws: its
    // failure is then the one thrown, once `kept_from` is put back as it was (each file the action
    // replaced or removed put back from the copy, each it created taken away, the marker last and
    // only when all the rest is back, so that a half-restored folder carries no marker); a copy
    // whose files are all back in their places is removed. A copy that cannot be finished
    // keeps its unfinished name for the next start; once the action worked, that is only logged as a warning, since the
    // action did what it was asked and the play is kept all the same.
    // Returns where the copy is, or an empty path when nothing was kept or it could not be named.
    std::filesystem::path run_and_finish(const std::function<void()>& action);

    // What the player is to be told besides the action's own outcome, once run_and_finish
    // returned: each old copy removed to make room, and a copy left under its unfinished name.
    const std::vector<std::string>& notes() const { return notes_; }

  private:
    void start_locked();
    void keep_marker_locked();
    bool put_back();
    std::filesystem::path finish();

    const StoreLayout& store_;
    std::string slot_;
    BackupKind kind_;
    std::chrono::system_clock::time_point when_;
    std::mutex mutex_;
    SafetyCopy copy_;
    std::vector<std::string> notes_;
};

// A merging copy of `incoming` over `kept_from` (with `names`) that keeps what it replaces as it
// goes (KeepingAsItGoes): a file the copy leaves alone is not even read, and a file that cannot be
// kept is not replaced and fails the copy, naming it. The marker comes along once anything else is
// kept, and the incoming one replaces it last, unless it holds the same bytes. A copy that fails
// puts `kept_from` back as it was (run_and_finish). Returns the notes for the player
// (KeepingAsItGoes::notes), and where the copy is to `kept` (empty when nothing was kept), when
// given.
std::vector<std::string> merge_keeping_what_it_replaces(const StoreLayout& store, const std::filesystem::path& incoming,
                                                        const std::filesystem::path& kept_from,
                                                        const TopLevelNames& names, const std::string& slot,
                                                        BackupKind kind, std::chrono::system_clock::time_point when,
                                                        std::filesystem::path* kept = nullptr);
