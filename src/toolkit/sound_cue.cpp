/*
 * Builds the path inside run_guarded's callback, so a failing cue is reported under its own name.
 */
#include "toolkit/sound_cue.h"

#include "platform/play_sound.h"
#include "toolkit/guarded.h"
#include "toolkit/program_values.h"

void play_sound_cue(const char* file_name) {
    run_guarded("play_sound_cue", [file_name] { play_sound_file(var_launcher_path / file_name); });
}
