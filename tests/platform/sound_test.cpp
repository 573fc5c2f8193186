// Sound cues: a WAV file plays without waiting for it, and only a file that is not there or
// cannot be played fails (the player would otherwise stay silent about it). On Windows the
// system's own player takes the file; elsewhere the launcher reads its format first, and a
// machine without a sound server (as here) plays it silently.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/path_text.h"
#include "platform/play_sound.h"
#include "platform/wav_format.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string chunk(const std::string& id, const std::string& body, std::optional<std::uint32_t> declared = {}) {
    std::string out = id;
    put_le(out, declared.value_or(static_cast<std::uint32_t>(body.size())), 4);
    out += body;
    if (body.size() % 2 == 1) out += '\0';
    return out;
}

// A "fmt " chunk's body; `extensible` wraps `tag` in the extensible form.
std::string format_body(std::uint16_t tag, unsigned channels, std::uint32_t rate, unsigned bits,
                        bool extensible = false, std::optional<unsigned> block_align = {}) {
    const unsigned align = block_align.value_or(channels * bits / 8);
    std::string body;
    put_le(body, extensible ? 0xfffe : tag, 2);
    put_le(body, channels, 2);
    put_le(body, rate, 4);
    put_le(body, rate * align, 4);
    put_le(body, align, 2);
    put_le(body, bits, 2);
    if (extensible) {
        put_le(body, 22, 2);
        put_le(body, bits, 2);
        put_le(body, 0, 4);
        put_le(body, tag, 2);
        body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    return body;
}

std::string riff(const std::string& chunks) {
    std::string wav = "RIFF";
    put_le(wav, static_cast<std::uint32_t>(4 + chunks.size()), 4);
    return wav + "WAVE" + chunks;
}

// A tenth of a second of silence, 16-bit mono PCM at 22050 Hz.
std::string short_wav() {
    return riff(chunk("fmt ", format_body(1, 1, 22050, 16)) + chunk("data", std::string(4410, '\0')));
}

struct WavCase {
    const char* name;
    std::string bytes;
    std::optional<WavFormat> format;  // empty: refused
    const char* refusal;              // part of the reason when refused
};

void PrintTo(const WavCase& row, std::ostream* out) { *out << row.name; }

using Samples = WavFormat::Samples;

WavFormat format(Samples samples, unsigned channels, std::uint32_t rate, std::uint32_t frame, std::uint64_t offset,
                 std::uint64_t bytes) {
    return {.samples = samples,
            .channels = channels,
            .rate = rate,
            .frame_bytes = frame,
            .data_offset = offset,
            .data_bytes = bytes};
}

const std::string silence(4800, '\0');

const WavCase wav_cases[] = {
    {"pcm16_mono", short_wav(), format(Samples::signed16, 1, 22050, 2, 44, 4410), ""},
    {"pcm8_stereo", riff(chunk("fmt ", format_body(1, 2, 8000, 8)) + chunk("data", silence)),
     format(Samples::unsigned8, 2, 8000, 2, 44, 4800), ""},
    {"pcm24", riff(chunk("fmt ", format_body(1, 2, 48000, 24)) + chunk("data", silence)),
     format(Samples::signed24, 2, 48000, 6, 44, 4800), ""},
    {"pcm32", riff(chunk("fmt ", format_body(1, 1, 44100, 32)) + chunk("data", silence)),
     format(Samples::signed32, 1, 44100, 4, 44, 4800), ""},
    {"float32", riff(chunk("fmt ", format_body(3, 2, 44100, 32)) + chunk("data", silence)),
     format(Samples::float32, 2, 44100, 8, 44, 4800), ""},
    {"a_law_and_its_fact_chunk",
     riff(chunk("fmt ", format_body(6, 1, 8000, 8) + std::string(2, '\0')) +
          chunk("fact", std::string("\x10\x00\x00\x00", 4)) + chunk("data", silence)),
     format(Samples::a_law, 1, 8000, 1, 58, 4800), ""},
    {"mu_law", riff(chunk("fmt ", format_body(7, 1, 8000, 8)) + chunk("data", silence)),
     format(Samples::mu_law, 1, 8000, 1, 44, 4800), ""},
    {"extensible_pcm", riff(chunk("fmt ", format_body(1, 2, 44100, 16, true)) + chunk("data", silence)),
     format(Samples::signed16, 2, 44100, 4, 68, 4800), ""},
    {"extensible_float", riff(chunk("fmt ", format_body(3, 1, 44100, 32, true)) + chunk("data", silence)),
     format(Samples::float32, 1, 44100, 4, 68, 4800), ""},
    // An odd-sized chunk is padded to an even length before the next one.
    {"odd_list_chunk_first",
     riff(chunk("LIST", "INFOx") + chunk("fmt ", format_body(1, 1, 22050, 16)) + chunk("data", silence)),
     format(Samples::signed16, 1, 22050, 2, 58, 4800), ""},
    // A recording cut short plays what is there, in whole frames.
    {"data_longer_than_the_file",
     riff(chunk("fmt ", format_body(1, 2, 22050, 16)) + chunk("data", std::string(4802, '\0'), 1u << 20)),
     format(Samples::signed16, 2, 22050, 4, 44, 4800), ""},
    {"not_riff", "ID3\x03 an mp3 file", std::nullopt, "not a WAV file"},
    {"adpcm", riff(chunk("fmt ", format_body(2, 1, 22050, 4)) + chunk("data", silence)), std::nullopt,
     "samples of format 2 with 4 bits"},
    {"float64", riff(chunk("fmt ", format_body(3, 1, 44100, 64)) + chunk("data", silence)), std::nullopt,
     "samples of format 3 with 64 bits"},
    {"no_data", riff(chunk("fmt ", format_body(1, 1, 22050, 16))), std::nullopt, "holds no data chunk"},
    {"data_before_format", riff(chunk("data", silence) + chunk("fmt ", format_body(1, 1, 22050, 16))), std::nullopt,
     "its samples come before their format"},
    {"no_channels", riff(chunk("fmt ", format_body(1, 0, 22050, 16)) + chunk("data", silence)), std::nullopt,
     "has 0 channels"},
    {"frame_that_does_not_fit", riff(chunk("fmt ", format_body(1, 2, 22050, 16, false, 2)) + chunk("data", silence)),
     std::nullopt, "gives a frame 2 bytes where its samples take 4"},
    // The reader's limits, on either side.
    {"thirty_two_channels", riff(chunk("fmt ", format_body(1, 32, 8000, 8)) + chunk("data", silence)),
     format(Samples::unsigned8, 32, 8000, 32, 44, 4800), ""},
    {"thirty_three_channels", riff(chunk("fmt ", format_body(1, 33, 8000, 8)) + chunk("data", silence)), std::nullopt,
     "has 33 channels"},
    {"highest_rate", riff(chunk("fmt ", format_body(1, 1, 384000, 16)) + chunk("data", silence)),
     format(Samples::signed16, 1, 384000, 2, 44, 4800), ""},
    {"rate_above_the_highest", riff(chunk("fmt ", format_body(1, 1, 384001, 16)) + chunk("data", silence)),
     std::nullopt, "has a rate of 384001 Hz"},
    {"rate_zero", riff(chunk("fmt ", format_body(1, 1, 0, 16)) + chunk("data", silence)), std::nullopt,
     "has a rate of 0 Hz"},
    // A chunk that claims 4 GiB leads past the end of the file, not into a loop or a huge read.
    {"chunk_claiming_past_the_end",
     riff(chunk("fmt ", format_body(1, 1, 22050, 16)) + chunk("LIST", "INFO", 0xffffffffu) + chunk("data", silence)),
     std::nullopt, "holds no data chunk"},
    {"format_cut_short", riff(chunk("fmt ", format_body(1, 1, 22050, 16).substr(0, 14)) + chunk("data", silence)),
     std::nullopt, "its format chunk is cut short"},
};

class WavFormatTest : public testing::TestWithParam<WavCase> {};

TEST_P(WavFormatTest, ReadsWhatAPlayerNeedsOrRefuses) {
    const WavCase& row = GetParam();
    TempFolder folder;
    write_file(folder / "cue.wav", row.bytes);
    std::optional<WavFormat> read;
    const std::string failure = launcher_error_of([&] { read = read_wav_format(folder / "cue.wav"); });
    if (row.format) {
        ASSERT_EQ(failure, "");
        EXPECT_EQ(read->samples, row.format->samples);
        EXPECT_EQ(read->channels, row.format->channels);
        EXPECT_EQ(read->rate, row.format->rate);
        EXPECT_EQ(read->frame_bytes, row.format->frame_bytes);
        EXPECT_EQ(read->data_offset, row.format->data_offset);
        EXPECT_EQ(read->data_bytes, row.format->data_bytes);
    } else {
        EXPECT_EQ(failure.rfind("play sound \"" + path_text(folder / "cue.wav") + "\": ", 0), 0u) << failure;
        EXPECT_NE(failure.find(row.refusal), std::string::npos) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WavFormatTest, testing::ValuesIn(wav_cases),
                         [](const testing::TestParamInfo<WavCase>& info) { return std::string(info.param.name); });

}  // namespace

TEST(PlaySound, AWavFileIsHandedToThePlayer) {
    TempFolder folder;
    write_file(folder / "start.wav", short_wav());
    EXPECT_EQ(launcher_error_of([&] { play_sound_file(folder / "start.wav"); }), "");
    // Again while it may still sound: it starts over.
    EXPECT_EQ(launcher_error_of([&] { play_sound_file(folder / "start.wav"); }), "");
}

TEST(PlaySound, AMissingFileOrAFolderFailsNamingIt) {
    TempFolder folder;
    fs::create_directories(folder / "new.wav");
    for (const fs::path& file : {folder / "start.wav", folder / "new.wav"}) {
        EXPECT_EQ(launcher_error_of([&] { play_sound_file(file); }),
                  "play sound \"" + path_text(file) + "\": no such file");
    }
}

#ifndef _WIN32
TEST(PlaySound, AFileOfAnotherKindFailsBeforeAnythingPlays) {
    TempFolder folder;
    write_file(folder / "start.wav", "ID3\x03 an mp3 file");
    EXPECT_NE(launcher_error_of([&] { play_sound_file(folder / "start.wav"); }).find("not a WAV file"),
              std::string::npos);
}
#endif
