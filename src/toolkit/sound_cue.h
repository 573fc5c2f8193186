#pragma once

// Plays a WAV file of the launcher folder ("new.wav", "start.wav") without waiting for it to
// end. A missing file throws LauncherError; everything the action did before it stays done.
void play_sound_cue(const char* file_name);
