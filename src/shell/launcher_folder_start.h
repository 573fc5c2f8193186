#pragma once

#include <string>

#include "platform/folder_lock.h"

// Start-up's hold on the launcher folder (the working directory by then), in two steps around the
// run's first log line. The lock comes before the log: a second launcher, refused by the lock,
// must neither set aside nor write the log of the one that holds the folder.

// Takes the folder's lock (none for a read-only folder, see FolderLock), then opens its
// launcher.log where the player reads the log: with --user-folder (`user_folder`), and on Windows
// in every launcher folder. A read-only folder gets no log file; a log file that cannot be
// opened (a link in its place, say) is reported, and the launcher goes on without it. Returns the
// lock, to be held for the whole run. Throws LauncherError when another launcher holds the folder.
FolderLock take_launcher_folder(bool user_folder);

// What start-up does in the folder once it is taken and the first line is logged: logs that the
// folder is read-only when it was taken without a lock, with --user-folder copies in the assets it
// lacks from the installed ones, and finishes what a launcher killed here left half done in
// "backups" and "saves" (finish_interrupted_backups). Throws LauncherError when an asset cannot be
// copied.
void prepare_launcher_folder(const FolderLock& lock, bool user_folder);

// Why start-up found the launcher folder read-only (the lock's read_only_reason), or "" when it
// may be written; the main window says so when it opens. prepare_launcher_folder notes it.
const std::string& launcher_folder_read_only_reason();
void note_launcher_folder_read_only(std::string reason);
