#pragma once

// Plays a WAV file of the launcher folder ("new.wav", "start.wav") without waiting for it to
// end. A cue that cannot be played is reported as the cue's own failure ("play_sound_cue
// failed: ..."), never as a failure of the action that played it: that action's work is done
// by then (the game started, the dialog built), and the action goes on.
void play_sound_cue(const char* file_name);
