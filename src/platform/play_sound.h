#pragma once

#include <filesystem>

// Plays a WAV file through the system's sound and returns at once; a cue played while another
// one sounds cuts it off. A missing file, or one the system cannot play, throws LauncherError;
// never the system's default sound in its place.
//
// Windows plays it with PlaySoundW. Elsewhere the file's format is read first (wav_format.h) and
// its samples go to PulseAudio (or PipeWire's PulseAudio server) from a thread of the player's
// own, through libpulse-simple, which is loaded only when the first cue plays. Where there is no
// such library, no sound server or no device, the cue is silent, as the machine is.
void play_sound_file(const std::filesystem::path& file);
