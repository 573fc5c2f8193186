/*
 * Walks a WAV file's chunks and returns the layout of its samples without reading the samples
 * themselves. WavReader opens the file and notes its size, read() goes from chunk to chunk until
 * the data chunk, and settle() checks the format found on the way and clips the data to what the
 * file holds. The format chunk must therefore come before the data chunk. Each refusal goes
 * through fail, which throws with the file's name.
 */
#include "platform/wav_format.h"

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/launcher_error.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t pcm_tag = 1;
constexpr std::uint16_t float_tag = 3;
constexpr std::uint16_t a_law_tag = 6;
constexpr std::uint16_t mu_law_tag = 7;
constexpr std::uint16_t extensible_tag = 0xfffe;
constexpr unsigned most_channels = 32;
constexpr std::uint32_t highest_rate = 384000;

// Goes from the last byte to the first, so the result does not depend on the machine's byte order:
// 44 AC 00 00 gives 0xAC44, 44100. `count` may be at most 4.
std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

struct FormatChunk {
    std::uint16_t tag = 0;
    unsigned channels = 0;
    std::uint32_t rate = 0;
    unsigned block_align = 0;
    unsigned bits = 0;
};

// Gives nothing for a pairing of tag and width that is not supported, such as 64-bit float. What
// it accepts is a whole number of bytes wide, which settle relies on when it divides the bits by
// 8.
std::optional<WavFormat::Samples> samples_of(std::uint16_t tag, unsigned bits) {
    using Samples = WavFormat::Samples;
    switch (tag) {
        case pcm_tag:
            if (bits == 8) return Samples::unsigned8;
            if (bits == 16) return Samples::signed16;
            if (bits == 24) return Samples::signed24;
            if (bits == 32) return Samples::signed32;
            return std::nullopt;
        case float_tag:
            return bits == 32 ? std::optional(Samples::float32) : std::nullopt;
        case a_law_tag:
            return bits == 8 ? std::optional(Samples::a_law) : std::nullopt;
        case mu_law_tag:
            return bits == 8 ? std::optional(Samples::mu_law) : std::nullopt;
        default:
            return std::nullopt;
    }
}

// Reads the RIFF chunks of one file, failing with the file's name.
class WavReader {
  public:
    // Only a reference to the path is kept, so `file` must outlive the reader.
    explicit WavReader(const fs::path& file) : file_(file), input_(file, std::ios::binary) {
        std::error_code error;
        size_ = fs::file_size(file, error);
        if (!input_ || error) fail(error ? error.message() : "cannot be opened");
    }

    WavFormat read() {
        unsigned char header[12];
        if (!read_bytes(header, sizeof header) || std::string_view(reinterpret_cast<char*>(header), 4) != "RIFF" ||
            std::string_view(reinterpret_cast<char*>(header) + 8, 4) != "WAVE") {
            fail("not a WAV file (no RIFF WAVE header)");
        }
        std::optional<FormatChunk> format;
        // Offsets are 64 bits wide, so a chunk size near 4 GB cannot wrap them. Each round moves
        // on by at least the 8-byte chunk header, so a file without a data chunk ends in a failed
        // read, not an endless loop.
        for (std::uint64_t at = sizeof header;;) {
            unsigned char chunk[8];
            input_.seekg(static_cast<std::streamoff>(at));
            if (!read_bytes(chunk, sizeof chunk)) fail("holds no data chunk");
            const std::string_view id(reinterpret_cast<char*>(chunk), 4);
            const std::uint64_t size = little_endian(chunk + 4, 4);
            const std::uint64_t body = at + sizeof chunk;
            if (id == "fmt ") {
                format = read_format(size);
            } else if (id == "data") {
                if (!format) fail("its samples come before their format");
                return settle(*format, body, size);
            }
            // A 16-byte format chunk at 12 puts the next chunk at 20 + 16 = 36; a size of 17 would
            // put it at 38.
            at = body + size + (size & 1);  // chunks are padded to an even length
        }
    }

  private:
    [[noreturn]] void fail(std::string_view reason) const { throw LauncherError("play sound", file_, reason); }

    bool read_bytes(unsigned char* into, std::size_t count) {
        input_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(input_.gcount()) == count;
    }

    FormatChunk read_format(std::uint64_t size) {
        std::array<unsigned char, 40> bytes{};
        // Sizes from 16 to 39 read just the 16 common bytes; read() seeks to the next chunk by its
        // offset, so the rest need not be consumed.
        if (size < 16 || !read_bytes(bytes.data(), size >= 40 ? 40 : 16)) fail("its format chunk is cut short");
        FormatChunk format{.tag = static_cast<std::uint16_t>(little_endian(&bytes[0], 2)),
                           .channels = little_endian(&bytes[2], 2),
                           .rate = little_endian(&bytes[4], 4),
                           .block_align = little_endian(&bytes[12], 2),
                           .bits = little_endian(&bytes[14], 2)};
        if (format.tag == extensible_tag) {
            if (size < 40) fail("its extensible format chunk is cut short");
            // The sub-format's first two bytes are the plain format's tag.
            format.tag = static_cast<std::uint16_t>(little_endian(&bytes[24], 2));
        }
        return format;
    }

    WavFormat settle(const FormatChunk& format, std::uint64_t data_offset, std::uint64_t declared_bytes) const {
        const std::optional<WavFormat::Samples> samples = samples_of(format.tag, format.bits);
        if (!samples) {
            fail("holds samples of format " + std::to_string(format.tag) + " with " + std::to_string(format.bits) +
                 " bits, not PCM, float, A-law or mu-law");
        }
        if (format.channels == 0 || format.channels > most_channels) {
            fail("has " + std::to_string(format.channels) + " channels");
        }
        if (format.rate == 0 || format.rate > highest_rate)
            fail("has a rate of " + std::to_string(format.rate) + " Hz");
        // The checks above keep this between 1 and 128, so the remainder taken below never divides
        // by zero.
        const std::uint32_t frame_bytes = format.channels * (format.bits / 8);
        // Stereo 16-bit samples need 2 * 2 = 4 bytes; a file that states anything else is refused,
        // as its frames could not be located reliably.
        if (format.block_align != frame_bytes) {
            fail("gives a frame " + std::to_string(format.block_align) + " bytes where its samples take " +
                 std::to_string(frame_bytes));
        }
        const std::uint64_t present = size_ > data_offset ? size_ - data_offset : 0;
        // With 4-byte frames, a chunk claiming 100 bytes where 10 remain is cut to 10, then to 8,
        // two whole frames.
        const std::uint64_t bytes = declared_bytes < present ? declared_bytes : present;
        return {.samples = *samples,
                .channels = format.channels,
                .rate = format.rate,
                .frame_bytes = frame_bytes,
                .data_offset = data_offset,
                .data_bytes = bytes - bytes % frame_bytes};
    }

    const fs::path& file_;
    std::ifstream input_;
    std::uint64_t size_ = 0;
};

}  // namespace

WavFormat read_wav_format(const fs::path& file) { return WavReader(file).read(); }
