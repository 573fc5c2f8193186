#include "slots/ui/slot_buttons.h"

#include "slots/launch.h"
#include "slots/running_game.h"
#include "slots/save_back.h"
#include "store/ui/launcher_store.h"
#include "toolkit/background_action.h"
#include "toolkit/sound_cue.h"
#include "toolkit/status_line.h"

namespace {

// Destroyed at exit like any static; the game goes on running. Used by the worker of Run and
// Save, one action at a time, and read by the UI thread only between actions.
RunningProgram game_started_here;

}  // namespace

const RunningProgram& started_game() { return game_started_here; }

void launch_quillmere(const std::string& version_name, const std::string& slot_name) {
    run_in_background(
        "run_quillmere", "Run",
        [store = launcher_store(), game_data = save_appdata_local(), version_name, slot_name]() -> UiStep {
            const LaunchOutcome outcome = launch_slot(store, game_data, version_name, slot_name, game_started_here);
            return [outcome, version_name, slot_name] {
                const std::string launched =
                    "Quillmere lancé : version \"" + version_name + "\", save \"" + slot_name + "\"";
                if (outcome.record_failure.empty()) {
                    show_success(launched);
                } else {
                    show_done_with_warning(launched + " ; attention : game.running n'a pas pu être écrit, " +
                                           unrecorded_game_note);
                }
                play_sound_cue("start.wav");
            };
        });
}

void save() {
    run_in_background("save", "Save", [store = launcher_store(), game_data = save_appdata_local()]() -> UiStep {
        // The game's own handle too: its record in the launcher folder may not have been written.
        refuse_while_game_runs(store, "save", game_started_here);
        const SaveOutcome outcome = save_back(store, game_data);
        return [outcome] {
            if (outcome.saved()) {
                show_success("Sauvegardé dans la save \"" + outcome.slot + "\"");
            } else {
                show_nothing_done("Rien n'a été sauvegardé : " + outcome.nothing_saved_reason);
            }
        };
    });
}
