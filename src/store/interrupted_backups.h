#pragma once

#include "store/layout.h"

// Start-up's care for what a launcher killed in the middle of keeping or moving play left behind.
// Only the unfinished work the record of copies names (store/backups.h) is looked at, and only
// once the process that made it has ended; every other entry, whatever its name, is the player's
// and stays as it is. Nothing in "backups" is followed: an entry that is not the folder it was
// recorded as (a link put in its place) is never finished, only forgotten.
// - a safety copy in "backups" is finished (finish_kept_files: nothing it keeps stays a second
//   name of the file it was kept from) and given its name, or removed when the action it was made
//   for had changed none of its files (each is still the file of its place in the folder it was
//   kept from);
// - a half copy of a slot on its way into "backups" across disks is removed: the slot is still in
//   "saves";
// - a slot's folder taken aside in "saves" once its copy in "backups" was finished is removed when
//   that copy is there, and put back under its name otherwise;
// - a slot a restore was building beside the one it replaces is removed while half built or while
//   the slot it replaces is still in "saves", and takes that slot's place once it has gone.
// Logs what it did; a failure is logged and the rest goes on (the next start tries again).
void finish_interrupted_backups(const StoreLayout& store);
