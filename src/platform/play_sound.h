#pragma once

#ifdef _WIN32

#include <filesystem>

// Plays a WAV file through the system's sound (PlaySoundW) and returns at once; a cue played while
// another one sounds cuts it off. Never the system's default sound in its place: a missing file,
// or one the system refuses to play, throws LauncherError.
void play_sound_file(const std::filesystem::path& file);

#endif
