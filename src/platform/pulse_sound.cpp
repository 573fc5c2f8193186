#include "platform/play_sound.h"

#ifndef _WIN32

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/pulse_simple_table.h"
#include "platform/wav_format.h"

namespace fs = std::filesystem;

namespace {

template <class Function>
void look_up(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
}

// Looked up when the first cue plays: linked, PulseAudio's client library (and D-Bus with it)
// would load at every start of the program, for two short cues. Empty where the library is not
// installed: the cues are then silent, as on a machine without sound.
const std::optional<PulseSimpleTable>& loaded_pulse_simple() {
    static const std::optional<PulseSimpleTable> loaded = []() -> std::optional<PulseSimpleTable> {
        void* library = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return std::nullopt;
        PulseSimpleTable api;
        look_up(library, "pa_simple_new", api.open);
        look_up(library, "pa_simple_write", api.write);
        look_up(library, "pa_simple_drain", api.drain);
        look_up(library, "pa_simple_flush", api.flush);
        look_up(library, "pa_simple_free", api.close);
        if (!api.open || !api.write || !api.drain || !api.flush || !api.close) return std::nullopt;
        return api;
    }();
    return loaded;
}

std::atomic<const PulseSimpleTable*> replaced_table{nullptr};

pa_sample_format_t sample_format(WavFormat::Samples samples) {
    switch (samples) {
        case WavFormat::Samples::unsigned8:
            return PA_SAMPLE_U8;
        case WavFormat::Samples::signed16:
            return PA_SAMPLE_S16LE;
        case WavFormat::Samples::signed24:
            return PA_SAMPLE_S24LE;
        case WavFormat::Samples::signed32:
            return PA_SAMPLE_S32LE;
        case WavFormat::Samples::float32:
            return PA_SAMPLE_FLOAT32LE;
        case WavFormat::Samples::a_law:
            return PA_SAMPLE_ALAW;
        case WavFormat::Samples::mu_law:
            return PA_SAMPLE_ULAW;
    }
    return PA_SAMPLE_INVALID;
}

struct Cue {
    fs::path file;
    WavFormat format;
};

// Plays one cue at a time on a thread of its own, started by the first cue; a cue asked for while
// another one sounds cuts it off. It lives as long as the process: at the program's end the sound
// server drops the cue with the connection, so the end never waits for a cue.
class CuePlayer {
  public:
    void play(Cue cue) {
        {
            const std::lock_guard lock(mutex_);
            next_ = std::move(cue);
            ++asked_;
            if (!started_) std::thread(&CuePlayer::run, this).detach();
            started_ = true;
        }
        changed_.notify_all();
    }

  private:
    void run() {
        for (;;) {
            Cue cue;
            std::uint64_t asked = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return next_.has_value(); });
                cue = std::move(*next_);
                next_.reset();
                asked = asked_;
            }
            sound(cue, asked);
        }
    }

    // Whether the cue asked for as number `asked` is to stop: another one came.
    bool cut_off(std::uint64_t asked) {
        const std::lock_guard lock(mutex_);
        return asked != asked_;
    }

    void sound(const Cue& cue, std::uint64_t asked) {
        const PulseSimpleTable* const pulse = pulse_simple_table();
        if (pulse == nullptr) return;
        const WavFormat& format = cue.format;
        const pa_sample_spec samples{.format = sample_format(format.samples),
                                     .rate = format.rate,
                                     .channels = static_cast<std::uint8_t>(format.channels)};
        const std::uint32_t tenth = format.rate / 10 * format.frame_bytes + format.frame_bytes;
        // A short buffer, so that a cut-off is heard at once.
        const pa_buffer_attr buffer{.maxlength = static_cast<std::uint32_t>(-1),
                                    .tlength = tenth,
                                    .prebuf = static_cast<std::uint32_t>(-1),
                                    .minreq = static_cast<std::uint32_t>(-1),
                                    .fragsize = static_cast<std::uint32_t>(-1)};
        int error = 0;
        const std::string name = path_text(cue.file.filename());
        pa_simple* stream = pulse->open(nullptr, "Quillmere Launcher", PA_STREAM_PLAYBACK, nullptr, name.c_str(),
                                        &samples, nullptr, &buffer, &error);
        // No sound server or device: silence, as a machine without sound gives.
        if (stream == nullptr) return;
        std::ifstream input(cue.file, std::ios::binary);
        input.seekg(static_cast<std::streamoff>(format.data_offset));
        std::vector<char> piece(tenth - tenth % format.frame_bytes);
        std::uint64_t left = format.data_bytes;
        bool whole = true;
        while (left > 0 && input) {
            if (cut_off(asked)) {
                whole = false;
                break;
            }
            const std::size_t wanted = left < piece.size() ? static_cast<std::size_t>(left) : piece.size();
            input.read(piece.data(), static_cast<std::streamsize>(wanted));
            const std::size_t got = static_cast<std::size_t>(input.gcount());
            if (got == 0 || pulse->write(stream, piece.data(), got - got % format.frame_bytes, &error) < 0) break;
            left -= got;
        }
        if (whole) {
            pulse->drain(stream, &error);
        } else {
            pulse->flush(stream, &error);
        }
        pulse->close(stream);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Cue> next_;
    std::uint64_t asked_ = 0;
    bool started_ = false;
};

}  // namespace

const PulseSimpleTable* pulse_simple_table() {
    if (const PulseSimpleTable* replaced = replaced_table.load()) return replaced;
    const std::optional<PulseSimpleTable>& loaded = loaded_pulse_simple();
    return loaded ? &*loaded : nullptr;
}

const PulseSimpleTable* replace_pulse_simple_table(const PulseSimpleTable* table) {
    return replaced_table.exchange(table);
}

void play_sound_file(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        throw LauncherError(FailureKind::no_such_entry, "play sound", file, "no such file");
    const WavFormat format = read_wav_format(file);
    // Loaded on the calling thread, which also unloads it at the program's end.
    if (pulse_simple_table() == nullptr) return;
    // Never destroyed: its thread may still be inside the sound library when the program ends.
    static CuePlayer* const player = new CuePlayer;
    player->play({file, format});
}

#endif
