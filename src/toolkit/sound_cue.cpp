#include "toolkit/sound_cue.h"

#include "toolkit/guarded.h"
#include "toolkit/program_values.h"

#ifdef _WIN32
#include "platform/play_sound.h"
#else
#include <QSoundEffect>
#include <QUrl>
#include <map>
#include <string>
#include <system_error>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#endif

namespace {

#ifdef _WIN32

// Qt Multimedia on Windows leaves WAV files silent unless they match the device's own format;
// the system's player takes any.
void play(const std::filesystem::path& file) { play_sound_file(file); }

#else

void play(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) throw LauncherError("play sound", file, "no such file");
    // One player per cue, kept with root, so a cue played again need not be decoded again.
    using Player = QPointer<QSoundEffect>;
    static std::map<std::string, Player> players;
    Player& player = players[path_text(file)];
    if (player == nullptr) {
        player = new QSoundEffect(root);
        player->setSource(QUrl::fromLocalFile(QString::fromStdString(path_text(file))));
    }
    player->play();
}

#endif

}  // namespace

void play_sound_cue(const char* file_name) {
    run_guarded("play_sound_cue", [file_name] { play(var_launcher_path / file_name); });
}
