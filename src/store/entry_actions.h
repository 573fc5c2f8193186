#pragma once

#include <filesystem>
#include <string>

#include "store/layout.h"

// The file work of the main window's Delete and Rename buttons. Each refuses a name that is not
// a plain name before it touches anything, and a name that names nothing and that its action
// would refuse everywhere else (require_version_name, require_entry_name: an existing entry of
// such a name can still be deleted or renamed), then throws LauncherError on any failure.

// Removes the installed version "versions"/name with everything in it, and then its record.
void delete_installed_version(const StoreLayout& store, const std::string& name);

// Moves the save slot "saves"/name, with everything in it, into "backups" (move_slot_to_backups),
// where the player can take it back from, and makes room there for it (log_and_prune_backups).
// Returns where it went.
std::filesystem::path delete_save_slot(const StoreLayout& store, const std::string& name);

// The name every renamed slot gets; the user is not asked for one.
inline constexpr const char* renamed_slot_name = "renamed";

// Renames "saves"/name to "saves"/renamed. A marker inside is rewritten to name "renamed", so
// that Save after the next launch writes into the renamed slot, not into a revived old name; so is
// the marker of `game_data` when it names the slot and Save would follow it into this launcher's
// slot (other_launcher_folder), so that Save of the current play does not revive it either. The
// slot's copies in "backups" follow its new name (rename_backups_slot).
void rename_save_slot(const StoreLayout& store, const std::string& name, const std::filesystem::path& game_data);
