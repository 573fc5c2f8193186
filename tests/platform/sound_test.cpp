// Sound cues: a WAV file plays without waiting for it, and only a file that is not there or
// cannot be played fails (the player would otherwise stay silent about it). On Windows the
// system's own player takes the file; elsewhere the launcher reads its format first, and a
// machine without a sound server (as here) plays it silently.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/play_sound.h"
#include "platform/pulse_simple_table.h"
#include "platform/wav_format.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Appends the lowest `bytes` bytes of the value, least significant first, as WAV files store
// numbers: 22050 is 0x5622, so two bytes give 22 56.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Builds one chunk: its id, a four-byte size and the body. `declared` puts another size in the
// header than the body has, to imitate a file cut short.
std::string chunk(const std::string& id, const std::string& body, std::optional<std::uint32_t> declared = {}) {
    std::string out = id;
    put_le(out, declared.value_or(static_cast<std::uint32_t>(body.size())), 4);
    out += body;
    // The padding byte is not counted in the size: a body of 5 bytes declares 5 but takes 6.
    if (body.size() % 2 == 1) out += '\0';
    return out;
}

// A "fmt " chunk's body; `extensible` wraps `tag` in the extensible form.
std::string format_body(std::uint16_t tag, unsigned channels, std::uint32_t rate, unsigned bits,
                        bool extensible = false, std::optional<unsigned> block_align = {}) {
    // Bytes in one frame, a sample for each channel: 2 channels of 24 bits give 2 * 24 / 8 = 6. A
    // given block_align replaces it to make a header that contradicts itself.
    const unsigned align = block_align.value_or(channels * bits / 8);
    std::string body;
    // In the extensible form this field only announces the extension; the real tag comes further
    // down, at the start of the sub-format.
    put_le(body, extensible ? 0xfffe : tag, 2);
    put_le(body, channels, 2);
    put_le(body, rate, 4);
    put_le(body, rate * align, 4);
    put_le(body, align, 2);
    put_le(body, bits, 2);
    if (extensible) {
        // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format,
        // 22 in all. The body thus grows from 16 to 40 bytes.
        put_le(body, 22, 2);
        put_le(body, bits, 2);
        put_le(body, 0, 4);
        put_le(body, tag, 2);
        // The length is passed because the literal holds zero bytes, at which a plain conversion
        // would stop.
        body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    return body;
}

std::string riff(const std::string& chunks) {
    std::string wav = "RIFF";
    // The RIFF size counts the four letters of WAVE and the chunks, but not the eight bytes before
    // them.
    put_le(wav, static_cast<std::uint32_t>(4 + chunks.size()), 4);
    return wav + "WAVE" + chunks;
}

// A tenth of a second of silence, 16-bit mono PCM at 22050 Hz.
std::string short_wav() {
    // 22050 frames a second for a tenth of a second are 2205 frames, at 2 bytes each 4410 bytes.
    return riff(chunk("fmt ", format_body(1, 1, 22050, 16)) + chunk("data", std::string(4410, '\0')));
}

// One file's bytes with either the format to be read from them or a part of the refusal's text.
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

// 4800 divides evenly by the frame sizes it is used with (1, 2, 4, 6 and 8), so no row loses a
// partial frame by accident. It must stay above the table, which copies it during start-up.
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

// Writes the row's bytes to a real file and reads its format back. launcher_error_of turns a
// refusal into text, so a single test body serves both kinds of row.
TEST_P(WavFormatTest, ReadsWhatAPlayerNeedsOrRefuses) {
    const WavCase& row = GetParam();
    TempFolder folder;
    write_file(folder / "cue.wav", row.bytes);
    std::optional<WavFormat> read;
    const std::string failure = launcher_error_of([&] { read = read_wav_format(folder / "cue.wav"); });
    if (row.format) {
        // Must stop the test here: after a refusal `read` is empty and the lines below dereference
        // it.
        ASSERT_EQ(failure, "");
        EXPECT_EQ(read->samples, row.format->samples);
        EXPECT_EQ(read->channels, row.format->channels);
        EXPECT_EQ(read->rate, row.format->rate);
        EXPECT_EQ(read->frame_bytes, row.format->frame_bytes);
        EXPECT_EQ(read->data_offset, row.format->data_offset);
        EXPECT_EQ(read->data_bytes, row.format->data_bytes);
    } else {
        // A refusal has to begin with the action and the file's path; the reason is only searched
        // for, since more text may stand around it.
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
    // Only the absence of an error is checked, since a test cannot hear whether a sound came out.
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

#ifndef _WIN32
namespace {

// A sound library that notes each call the play path makes, and fails where a test says.
struct FakePulse {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::atomic<bool> open_fails{false};
    std::atomic<bool> write_fails{false};

    // Tells under the lock: once the test sees the last call, it may end the fake at once.
    void note(std::string call) {
        const std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    // Waits for the call `count` calls in to be noted; false after the safety limit.
    bool wait_for_calls(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return calls.size() >= count; });
    }
    std::vector<std::string> noted() {
        const std::lock_guard lock(mutex);
        return calls;
    }
};

FakePulse* fake_pulse = nullptr;
int fake_stream = 0;  // the address the fake hands out as its stream

pa_simple* fake_open(const char*, const char* application, pa_stream_direction_t direction, const char*,
                     const char* stream_name, const pa_sample_spec* samples, const pa_channel_map*,
                     const pa_buffer_attr* buffer, int* error) {
    // Read before the call is noted: once it is, the test may change it for the next cue.
    const bool fails = fake_pulse->open_fails;
    fake_pulse->note(std::string("open ") + application + " " + stream_name +
                     (direction == PA_STREAM_PLAYBACK ? " playback " : " other ") + std::to_string(samples->format) +
                     " " + std::to_string(samples->rate) + " Hz " + std::to_string(samples->channels) + " ch, " +
                     std::to_string(buffer->tlength) + " B ahead");
    if (fails) {
        *error = 1;
        return nullptr;
    }
    return reinterpret_cast<pa_simple*>(&fake_stream);
}
int fake_write(pa_simple* stream, const void*, std::size_t bytes, int* error) {
    const bool fails = fake_pulse->write_fails;
    fake_pulse->note("write " + std::to_string(bytes) +
                     (stream == reinterpret_cast<pa_simple*>(&fake_stream) ? "" : " elsewhere"));
    if (fails) {
        *error = 1;
        return -1;
    }
    return 0;
}
int fake_drain(pa_simple*, int*) {
    fake_pulse->note("drain");
    return 0;
}
int fake_flush(pa_simple*, int*) {
    fake_pulse->note("flush");
    return 0;
}
void fake_close(pa_simple*) { fake_pulse->note("close"); }

const PulseSimpleTable fake_table{
    .open = fake_open, .write = fake_write, .drain = fake_drain, .flush = fake_flush, .close = fake_close};

// Puts the fake in for the life of the object.
class FakePulseInPlace {
  public:
    explicit FakePulseInPlace(FakePulse& fake) : replaced_(replace_pulse_simple_table(&fake_table)) {
        fake_pulse = &fake;
    }
    ~FakePulseInPlace() { replace_pulse_simple_table(replaced_); }

  private:
    const PulseSimpleTable* replaced_;
};

// A quarter of a second, less a frame, of 16-bit mono PCM at 22050 Hz: two pieces of a tenth and
// a frame (4412 bytes) and the rest.
std::string quarter_second_wav() {
    return riff(chunk("fmt ", format_body(1, 1, 22050, 16)) + chunk("data", std::string(11024, '\0')));
}

const std::string cue_opened =
    "open Quillmere Launcher start.wav playback " + std::to_string(PA_SAMPLE_S16LE) + " 22050 Hz 1 ch, 4412 B ahead";

struct PlayPathCase {
    const char* name;
    bool open_fails;
    bool write_fails;
    std::vector<std::string> calls;  // of the first cue
};

}  // namespace

// The play path through its table of functions: the calls in order, and what a failing open
// (no sound server) or a failing write (the server went away) leaves of them. A second cue that
// plays whole shows the first one made no more calls, and that the player goes on.
TEST(PlaySound, ThePlayPathMakesItsCallsInOrderAndEndsTheStreamOnAFailure) {
    const PlayPathCase cases[] = {
        {"plays whole", false, false, {cue_opened, "write 4412", "write 4412", "write 2200", "drain", "close"}},
        {"no sound server", true, false, {cue_opened}},
        {"the write fails", false, true, {cue_opened, "write 4412", "drain", "close"}},
    };
    const std::vector<std::string> second_cue = {cue_opened,   "write 4412", "write 4412",
                                                 "write 2200", "drain",      "close"};
    for (const PlayPathCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        write_file(folder / "start.wav", quarter_second_wav());
        FakePulse fake;
        const FakePulseInPlace in_place(fake);
        fake.open_fails = row.open_fails;
        fake.write_fails = row.write_fails;
        EXPECT_EQ(launcher_error_of([&] { play_sound_file(folder / "start.wav"); }), "");
        ASSERT_TRUE(fake.wait_for_calls(row.calls.size()));
        fake.open_fails = false;
        fake.write_fails = false;
        // Played once the first cue's last call was made, so that it cuts nothing off.
        play_sound_file(folder / "start.wav");
        ASSERT_TRUE(fake.wait_for_calls(row.calls.size() + second_cue.size()));
        std::vector<std::string> expected = row.calls;
        expected.insert(expected.end(), second_cue.begin(), second_cue.end());
        EXPECT_EQ(fake.noted(), expected);
    }
}
#endif
