#pragma once

#include <functional>

// The "Copies…" button of the main window: a window "Copies de sauvegarde" that lists the copies in
// "backups" of the slot chosen in the save drop-down, newest first, then the deleted slots, with
// "Restaurer" (kept_copies.h) and "Garder" (pin_backup) for the chosen row, and the room "backups"
// takes. One such window at a time: opened again, it lists anew for the slot chosen then. The
// list and the sizes are read off the UI thread (background_look.h); until they come the list
// says "Recherche des copies…".
void open_copies_window();

// Runs `hook` on the listing's thread before each listing reads backups/: for tests, which hold
// a listing there. Empty: none.
void set_copies_listing_hook(std::function<void()> hook);
