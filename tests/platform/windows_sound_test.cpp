// The sound cues on Windows go through the system's own player: a WAV plays without waiting for
// it, and only a file that is not there fails (the player would otherwise stay silent about it).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/path_text.h"
#include "platform/play_sound.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A tenth of a second of silence, 16-bit mono PCM at 22050 Hz.
std::string short_wav() {
    const std::uint32_t data_size = 2205 * 2;
    std::string wav = "RIFF";
    put_le(wav, 36 + data_size, 4);
    wav += "WAVEfmt ";
    put_le(wav, 16, 4);
    put_le(wav, 1, 2);
    put_le(wav, 1, 2);
    put_le(wav, 22050, 4);
    put_le(wav, 22050 * 2, 4);
    put_le(wav, 2, 2);
    put_le(wav, 16, 2);
    wav += "data";
    put_le(wav, data_size, 4);
    return wav + std::string(data_size, '\0');
}

}  // namespace

TEST(WindowsSound, AWavFileIsHandedToThePlayer) {
    TempFolder folder;
    write_file(folder / "start.wav", short_wav());
    EXPECT_EQ(launcher_error_of([&] { play_sound_file(folder / "start.wav"); }), "");
}

TEST(WindowsSound, AMissingFileOrAFolderFailsNamingIt) {
    TempFolder folder;
    fs::create_directories(folder / "new.wav");
    for (const fs::path& file : {folder / "start.wav", folder / "new.wav"}) {
        EXPECT_EQ(launcher_error_of([&] { play_sound_file(file); }),
                  "play sound \"" + path_text(file) + "\": no such file");
    }
}
