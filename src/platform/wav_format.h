#pragma once

#include <cstdint>
#include <filesystem>

// What a WAV file holds, as far as a player needs it: the samples' kind, their layout and where
// they lie in the file. Read from the RIFF chunks without any sound library, so that a cue file
// the system could not play is known before anything plays.
struct WavFormat {
    enum class Samples { unsigned8, signed16, signed24, signed32, float32, a_law, mu_law };
    Samples samples = Samples::signed16;
    unsigned channels = 0;
    std::uint32_t rate = 0;         // frames per second
    std::uint32_t frame_bytes = 0;  // one sample of every channel
    std::uint64_t data_offset = 0;  // of the first sample in the file
    // Whole frames only; a data chunk that claims more than the file holds ends with the file.
    std::uint64_t data_bytes = 0;
};

// Reads `file`'s format: PCM of 8, 16, 24 or 32 bits, 32-bit float, A-law or µ-law, plain or in
// the extensible form, 1 to 32 channels. Throws LauncherError ("play sound", the file, why) for a
// file that cannot be read, is not a WAV file, or holds another encoding (ADPCM, MP3).
WavFormat read_wav_format(const std::filesystem::path& file);
