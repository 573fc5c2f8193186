#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "store/backups.h"
#include "store/layout.h"

// Delete's file work on a slot: moves "saves"/name (its name as listed, not checked here) into
// "backups" as the copy reserve_backup names (`kind`, made `when`), so that the player
// can move it back. Where "saves" and "backups" lie on one disk that is one rename, whatever the
// slot holds; across disks the slot is copied first (a slot that is a link, as a link), the copy
// named, and only then the slot taken out of "saves" (renamed aside in one step, then removed). At
// every moment the slot is whole in one place or the other, never half in both; a move that fails
// leaves it in "saves" and nothing of it in "backups". Returns the copy's path. Throws
// LauncherError.
std::filesystem::path move_slot_to_backups(const StoreLayout& store, const std::string& name,
                                           std::chrono::system_clock::time_point when,
                                           BackupKind kind = BackupKind::deleted);
