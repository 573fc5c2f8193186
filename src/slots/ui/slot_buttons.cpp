#include "slots/ui/slot_buttons.h"

#include "platform/path_text.h"
#include "slots/launch.h"
#include "slots/running_game.h"
#include "slots/save_back.h"
#include "store/names.h"
#include "store/ui/launcher_store.h"
#include "toolkit/sound_cue.h"
#include "toolkit/status_line.h"

namespace {

// Destroyed at exit like any static; the game goes on running.
RunningProgram game_started_here;

}  // namespace

const RunningProgram& started_game() { return game_started_here; }

void launch_quillmere(const std::string& version_name, const std::string& slot_name) {
    const LaunchOutcome outcome =
        launch_slot(launcher_store(), save_appdata_local(), version_name, slot_name, game_started_here);
    std::string launched = "Quillmere lancé : version \"" + version_name + "\", save \"" + slot_name + "\"";
    // As Delete does: the player learns where the play this Run replaced went, to take it back.
    if (!outcome.kept.empty()) {
        launched += " (partie non sauvegardée gardée dans \"backups/" +
                    listed_name_text(path_text(outcome.kept.filename())) + "\")";
    }
    if (outcome.record_failure.empty()) {
        show_success(launched);
    } else {
        show_done_with_warning(launched + " ; attention : game.running n'a pas pu être écrit, " + unrecorded_game_note);
    }
    play_sound_cue("start.wav");
}

void save() {
    // The game's own handle too: its record in the launcher folder may not have been written.
    refuse_while_game_runs(launcher_store(), "save", game_started_here);
    const SaveOutcome outcome = save_back(launcher_store(), save_appdata_local());
    if (outcome.saved()) {
        show_success("Sauvegardé dans la save \"" + outcome.slot + "\"");
    } else {
        show_nothing_done("Rien n'a été sauvegardé : " + outcome.nothing_saved_reason);
    }
}
