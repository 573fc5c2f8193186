#pragma once

#ifndef _WIN32

#include <pulse/simple.h>

// libpulse-simple's entry points, through which the sound cues play (play_sound.h).
struct PulseSimpleTable {
    decltype(&pa_simple_new) open = nullptr;
    decltype(&pa_simple_write) write = nullptr;
    decltype(&pa_simple_drain) drain = nullptr;
    decltype(&pa_simple_flush) flush = nullptr;
    decltype(&pa_simple_free) close = nullptr;
};

// The table the next cue plays through: the one a test put in, or else libpulse-simple's, looked
// up when first asked for; null where the library is not installed.
const PulseSimpleTable* pulse_simple_table();

// Plays the cues from the next one on through `table` (null: through libpulse-simple again), the
// seam through which a test watches the play path; returns the table it replaced.
const PulseSimpleTable* replace_pulse_simple_table(const PulseSimpleTable* table);

#endif
