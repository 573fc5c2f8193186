#include "toolkit/sound_cue.h"

#include <QSoundEffect>
#include <QUrl>
#include <map>
#include <string>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "toolkit/guarded.h"
#include "toolkit/program_values.h"

void play_sound_cue(const char* file_name) {
    run_guarded("play_sound_cue", [file_name] {
        const std::filesystem::path file = var_launcher_path / file_name;
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) throw LauncherError("play sound", file, "no such file");
        // One player per cue, kept with root, so a cue played again need not be decoded again.
        static std::map<std::string, QPointer<QSoundEffect>> players;
        QPointer<QSoundEffect>& player = players[path_text(file)];
        if (player == nullptr) {
            player = new QSoundEffect(root);
            player->setSource(QUrl::fromLocalFile(QString::fromStdString(path_text(file))));
        }
        player->play();
    });
}
