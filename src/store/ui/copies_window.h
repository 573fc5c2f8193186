#pragma once

// The "Copies…" button of the main window: a window "Copies de sauvegarde" that lists the copies in
// "backups" of the slot chosen in the save drop-down, newest first, then the deleted slots, with
// "Restaurer" (kept_copies.h) and "Garder" (pin_backup) for the chosen row, and the room "backups"
// takes. One such window at a time: opened again, it lists anew for the slot chosen then.
void open_copies_window();
