#pragma once

#include "store/layout.h"

// Start-up's care for what a launcher killed in the middle of keeping or moving play left behind,
// under the names of store/partial_copy.h whose process no longer runs:
// - a safety copy in "backups" is finished (finish_kept_files: nothing it keeps stays a second
//   name of the file it was kept from) and given its name, or removed when the action it was made
//   for had changed none of its files (the folder it was kept from still holds every one);
// - a half copy of a slot on its way into "backups" across disks is removed: the slot is still in
//   "saves";
// - a slot's folder in "saves" whose copy in "backups" was finished is removed: that copy is whole.
// Logs what it did; a failure is logged and the rest goes on (the next start tries again).
void finish_interrupted_backups(const StoreLayout& store);
