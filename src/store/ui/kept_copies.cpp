/*
 * Puts a copy from "backups" back in place and tells the player what that did. restore_kept_copy
 * does the file work on a worker and hands back a step for the window, which refreshes the
 * drop-downs, shows a line built from the outcome and offers to undo it. That undo is
 * restore_kept_copy again, for the copy the restore itself made, so an undo can be undone in turn.
 */
#include "store/ui/kept_copies.h"

#include "platform/path_text.h"
#include "slots/restore.h"
#include "store/backups.h"
#include "store/names.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/launcher_store.h"
#include "toolkit/background_action.h"
#include "toolkit/status_line.h"

namespace fs = std::filesystem;

namespace {

const RunningProgram* game_of_run = nullptr;

// How many old copies made room, and a copy left under its unfinished name. Empty when there is
// nothing to tell.
std::string backup_notes_text(const std::vector<std::string>& notes) {
    int pruned = 0;
    bool unfinished = false;
    for (const std::string& note : notes) {
        // Notes are told apart by this prefix alone: one without it counts as a copy under an
        // unfinished name.
        if (note.starts_with(pruned_backup_line)) {
            ++pruned;
        } else {
            unfinished = true;
        }
    }
    std::string text;
    if (pruned > 0) {
        text += pruned == 1 ? "1 ancienne copie retirée de backups/"
                            : std::to_string(pruned) + " anciennes copies retirées de backups/";
    }
    // The separator goes in only when something precedes it: two copies removed and one unfinished
    // give "2 anciennes copies retirées de backups/ ; une copie de sauvegarde…".
    if (unfinished) {
        if (!text.empty()) text += " ; ";
        text += "une copie de sauvegarde garde un nom inachevé, la prochaine ouverture la finira";
    }
    return text;
}

std::string backups_entry_text(const fs::path& copy) {
    return "\"backups/" + listed_name_text(path_text(copy.filename())) + "\"";
}

}  // namespace

void show_line_with_notes(const std::string& line, const std::vector<std::string>& notes) {
    const std::string told = backup_notes_text(notes);
    if (told.empty()) {
        show_success(line);
    } else {
        show_done_with_warning(line + " ; " + told);
    }
}

void refuse_restores_while(const RunningProgram& game) { game_of_run = &game; }

void offer_undo_of(const fs::path& copy) {
    if (copy.empty()) return;
    // Captured by value, since the offer outlives this call; restore_kept_copy wants the name in
    // "backups", not the full path.
    offer_undo("restore", [copy] { restore_kept_copy(copy.filename()); });
}

void restore_kept_copy(const fs::path& copy, std::function<void()> after) {
    run_in_background(
        "restore", "Restauration",
        [store = launcher_store(), game_data = save_appdata_local(), copy, after = std::move(after)]() -> UiStep {
            const RestoreOutcome outcome = restore_backup(store, game_data, copy);
            return [outcome, copy, after] {
                update_version_list();
                std::string line =
                    "Save \"" + listed_name_text(outcome.slot) + "\" restaurée depuis " + backups_entry_text(copy);
                // Empty when the restore kept nothing: the line then names no second copy and no
                // undo is offered.
                if (!outcome.kept.empty()) {
                    line += " (ce qu'elle remplace gardé dans " + backups_entry_text(outcome.kept) + ")";
                }
                show_line_with_notes(line, outcome.notes);
                offer_undo_of(outcome.kept);
                if (after) after();
            };
        });
}
