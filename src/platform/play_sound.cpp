#include "platform/play_sound.h"

#ifdef _WIN32

#include <windows.h>
// mmsystem.h needs the types of windows.h first.
#include <mmsystem.h>

#include <system_error>

#include "platform/launcher_error.h"

void play_sound_file(const std::filesystem::path& file) {
    // Asynchronous playing reports no missing file: it only fails to find it later, in silence.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        throw LauncherError(FailureKind::no_such_entry, "play sound", file, "no such file");
    if (!PlaySoundW(file.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT)) {
        throw LauncherError("play sound", file, "the system cannot play it (PlaySoundW failed)");
    }
}

#endif
