#pragma once

#include <cstdint>
#include <optional>

// Which process this is, and whether another one still runs: temporary files carry the id of the
// process writing them, so that two launchers sharing a folder never write the same one, and a
// leftover of one that died can be told from one being written.

unsigned long current_process_id();

// False when no process of that id runs any more. A live process of another user, or one that
// took over the id of a dead one, counts as running: its file is left alone.
bool process_is_running(unsigned long id);

// When the live process of that id started, in the system's own units (clock ticks since boot on
// Linux, 100 ns units since 1601 on Windows): with its id it tells a process from a later one that
// took over the id. Nothing when no process of that id runs, one that has ended but was not reaped
// yet included, or when it may not be looked at (another user's).
std::optional<std::uint64_t> process_start_time(unsigned long id);
