#include "slots/ui/slot_buttons.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "install/ui/download_window.h"
#include "install/version_repair.h"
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
#include "store/version_check.h"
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

// What Run tells of a version whose record could not be read: it ran as before records were kept.
constexpr const char* damaged_record_note =
    "attention : le relevé des fichiers de la version est illisible, ils n'ont pas été vérifiés";

// What the status line adds after Run's own line of what the version's check found; empty when
// there is nothing to tell.
std::string repair_notes_text(const RepairOutcome& repair) {
    if (!repair.repaired.empty()) return repaired_files_text(repair.repaired);
    if (!repair.record_failure.empty()) return damaged_record_note;
    return {};
}

// Run's look at the version, and its mending when files are missing or changed, before the
// game starts. Only a mending needs the download code: without it the version runs unchecked,
// as one without a record.
RepairOutcome check_version_before_run(const StoreLayout& store, const std::string& version_name) {
    VersionLook look = look_at_version(store, version_name);
    RepairOutcome repair{.checked = look.record.has_value(), .record_failure = look.record_failure, .repaired = {}};
    if (!look.check.broken.empty()) {
        FetchAccess fetch;
        try {
            fetch = fetch_access();
        } catch (const std::exception& failure) {
            report_failure("run_quillmere", std::string(failure.what()) + "; the version runs unchecked");
        }
        if (fetch.table != nullptr) {
            static const std::atomic<bool> never_cancelled{false};
            repair = fetch.table->mend_version(store, version_name, std::move(look), fetch.settings, never_cancelled);
        }
    }
    if (!repair.repaired.empty()) log_line(repaired_files_text(repair.repaired));
    if (!repair.record_failure.empty()) {
        report_failure("run_quillmere", repair.record_failure + "; the version runs unchecked");
    }
    return repair;
}

}  // namespace

const RunningProgram& started_game() { return game_started_here; }

void launch_quillmere(const std::string& version_name, const std::string& slot_name) {
    run_in_background(
        "run_quillmere", "Run",
        [store = launcher_store(), game_data = save_appdata_local(), version_name, slot_name]() -> UiStep {
            // The version's files are mended before the game starts, never under a game running them.
            RepairOutcome repair;
            const auto check_version = [&] { repair = check_version_before_run(store, version_name); };
            const LaunchOutcome outcome = launch_slot(
                store, game_data, version_name, slot_name, game_started_here,
                [version_name](const ProgramEnd& end) {
                    post_to_ui_thread([version_name, end] { tell_game_end(version_name, end); });
                },
                check_version);
            return [outcome, repair, version_name, slot_name] {
                std::string launched = "Quillmere lancé : version \"" + version_name + "\", save \"" + slot_name + "\"";
                // As Delete does: the player learns where the play this Run replaced went, to take it back.
                if (!outcome.kept.empty()) {
                    launched += " (partie non sauvegardée gardée dans \"backups/" +
                                listed_name_text(path_text(outcome.kept.filename())) + "\")";
                }
                const std::string repaired = repair_notes_text(repair);
                if (!repaired.empty()) launched += " ; " + repaired;
                // The damaged record's note is a warning; notes of backups/ make one anyway.
                if (outcome.record_failure.empty() && !repair.record_failure.empty() && outcome.notes.empty()) {
                    show_done_with_warning(launched);
                } else if (outcome.record_failure.empty()) {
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
