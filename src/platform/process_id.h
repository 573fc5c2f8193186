#pragma once

// Which process this is, and whether another one still runs: temporary files carry the id of the
// process writing them, so that two launchers sharing a folder never write the same one, and a
// leftover of one that died can be told from one being written.

unsigned long current_process_id();

// False when no process of that id runs any more. A live process of another user, or one that
// took over the id of a dead one, counts as running: its file is left alone.
bool process_is_running(unsigned long id);
