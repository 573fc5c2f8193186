#include "slots/ui/slot_buttons.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/path_text.h"
#include "platform/player_line.h"
#include "slots/launch.h"
#include "slots/running_game.h"
#include "slots/save_back.h"
#include "store/backups.h"
#include "store/names.h"
#include "store/ui/kept_copies.h"
#include "store/ui/launcher_store.h"
#include "toolkit/background_action.h"
#include "toolkit/sound_cue.h"
#include "toolkit/status_line.h"
#include "toolkit/ui_thread.h"

namespace {

// Destroyed at exit like any static; the game goes on running. Used by the worker of Run and
// Save, one action at a time, and read by the UI thread only between actions.
RunningProgram game_started_here;

// A game that stopped at once was never played: "Quillmere lancé" must not be the last word.
void tell_game_end(const std::string& version_name, const ProgramEnd& end) {
    const std::string line = game_end_line(version_name, end);
    if (line.empty()) return;
    const double seconds = std::chrono::duration<double>(end.ran_for).count();
    char ran_for[32];
    std::snprintf(ran_for, sizeof ran_for, "%.1f", seconds);
    report_failure("run_quillmere", "the game of version \"" + version_name + "\" ended after " + ran_for + " s " +
                                        (end.signal != 0 ? "by signal " + std::to_string(end.signal)
                                                         : "with exit status " + std::to_string(end.exit_status)));
    // A game may end before Run's own line is shown: its end is said after that line.
    after_background_action([line] { show_failure(line); });
}

}  // namespace

const RunningProgram& started_game() { return game_started_here; }

void launch_quillmere(const std::string& version_name, const std::string& slot_name) {
    run_in_background(
        "run_quillmere", "Run",
        [store = launcher_store(), game_data = save_appdata_local(), version_name, slot_name]() -> UiStep {
            const LaunchOutcome outcome = launch_slot(
                store, game_data, version_name, slot_name, game_started_here, [version_name](const ProgramEnd& end) {
                    post_to_ui_thread([version_name, end] { tell_game_end(version_name, end); });
                });
            return [outcome, version_name, slot_name] {
                std::string launched = "Quillmere lancé : version \"" + version_name + "\", save \"" + slot_name + "\"";
                // As Delete does: the player learns where the play this Run replaced went, to take it back.
                if (!outcome.kept.empty()) {
                    launched += " (partie non sauvegardée gardée dans \"backups/" +
                                listed_name_text(path_text(outcome.kept.filename())) + "\")";
                }
                if (outcome.record_failure.empty()) {
                    show_line_with_notes(launched, outcome.notes);
                } else {
                    show_done_with_warning(launched + " ; attention : game.running n'a pas pu être écrit, " +
                                           unrecorded_game_note);
                }
                offer_undo_of(outcome.kept);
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
                show_line_with_notes("Sauvegardé dans la save \"" + outcome.slot + "\"", outcome.notes);
                offer_undo_of(outcome.kept);
            } else {
                show_nothing_done("Rien n'a été sauvegardé : " + outcome.nothing_saved_reason);
            }
        };
    });
}
