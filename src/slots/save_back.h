#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "store/layout.h"

// What a Save did, for the player to read. Exactly one of the two is set: `slot` names the slot
// the game data folder went into; when nothing was saved, `slot` is empty and
// `nothing_saved_reason` says why in one line (such as the game data folder holding no marker).
// A failure is no outcome: it throws.
struct SaveOutcome {
    std::string slot;
    std::string nothing_saved_reason;
    // Besides a Save that saved: old safety copies removed to make room, a copy left under its
    // unfinished name (one line each, as logged), for the window to say too.
    std::vector<std::string> notes;
    // The safety copy under "backups" of what the Save replaced in the slot; empty when it kept none.
    std::filesystem::path kept;

    bool saved() const { return !slot.empty(); }
};

// The Save button's file work: merges the game data folder into the slot its marker names (a
// slot that no longer exists is created again), logging each step; the save files are always
// copied, whatever their stamps (save_copy_names). Before it replaces a slot file with other bytes
// it keeps the slot's file in a safety copy ("<time> <slot> avant Save", see safety_copy.h),
// finished and logged once the copy is done or has failed. Without a marker it logs that, copies
// nothing and says so in the outcome. Files only the slot holds stay; each slot file is replaced
// whole. Refused with nothing touched while a game plays on the game data folder, whichever
// launcher started it, or none (refuse_while_game_runs): its files may be half-written. Throws LauncherError on an
// unreadable marker, a name require_entry_name refuses, a marker another launcher folder still
// there wrote (the play is that launcher's), a store without "saves", a slot or game data folder
// that is a link leading above its own place (require_unlooped_roots), a safety copy that cannot
// be made, or a failed copy, which leaves the slot as it was (see merge_keeping_what_it_replaces).
SaveOutcome save_back(const StoreLayout& store, const std::filesystem::path& game_data);
