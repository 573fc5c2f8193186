#include "slots/launch.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/drive_present.h"
#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/start_program.h"
#include "slots/running_game.h"
#include "slots/safety_copy.h"
#include "store/folder_ops.h"
#include "store/launcher_identity.h"
#include "store/marker.h"
#include "store/merging_copy.h"
#include "store/names.h"
#include "store/same_bytes.h"

namespace fs = std::filesystem;

namespace {

// Each file on its own: a missing "file0" must not leave another save's "quillmere.ini" behind to
// be mixed with this slot. Those in `staying` are left. Returns whether every removal succeeded.
bool remove_game_save_files(const fs::path& game_data, const std::vector<std::string_view>& staying) {
    bool all_removed = true;
    for (const char* file_name : game_save_file_names) {
        if (std::find(staying.begin(), staying.end(), file_name) != staying.end()) continue;
        try {
            remove_file(game_data / file_name);
        } catch (const LauncherError&) {
            all_removed = false;
        }
    }
    return all_removed;
}

// Whether the marker of `folder` names this slot of this launcher folder, by its path and id, as
// it was written.
bool marker_names(const fs::path& folder, const std::string& slot_name, const StoreLayout& store) {
    std::error_code error;
    if (!fs::exists(folder / marker_file_name, error)) return false;
    try {
        const SaveMarker marker = read_marker(folder);
        return marker.slot_name == slot_name && marker.launcher_folder == store.launcher_folder &&
               marker.launcher_id == existing_launcher_identity(store.launcher_folder);
    } catch (const LauncherError&) {
        return false;
    }
}

// The previous play's marker goes first, and this slot's comes in last: a launch cut short (a full
// disk, a kill) leaves a game data folder that mixes two slots' files without any marker, so that
// Save copies none of them into either slot. `kept` keeps the previous play, as it goes: the save
// files before they are removed, the marker with them, and
// each file the merging copy replaces with other bytes.
void put_slot_into_game_data(const StoreLayout& store, const fs::path& game_data, const fs::path& slot,
                             const std::string& slot_name, KeepingAsItGoes& kept) {
    std::error_code error;
    fs::create_directories(game_data, error);
    if (error) throw LauncherError("create folder", game_data, error);
    // A save file that holds the slot's own bytes stays: it mixes nothing, and the copy leaves it
    // as it is, where writing it again would cost its flushes.
    std::vector<std::string_view> staying;
    for (const char* file_name : game_save_file_names) {
        if (!fs::is_regular_file(fs::symlink_status(game_data / file_name, error))) continue;
        if (same_bytes(slot / file_name, game_data / file_name)) {
            staying.push_back(file_name);
        } else if (std::string refused = kept.keep(slot / file_name, game_data / file_name); !refused.empty()) {
            throw LauncherError("keep", game_data / file_name, refused);
        }
    }
    kept.keep_marker();
    // What is kept is on the disk before the files it keeps are removed or replaced.
    kept.flush_kept();
    if (entry_exists(game_data / marker_file_name)) remove_file(game_data / marker_file_name);
    if (!remove_game_save_files(game_data, staying)) log_line("no save found to be deleted");
    log_line("copie de la save selectioner dans le LOCAL QUILLMERE");
    merging_copy(
        slot, game_data, launch_copy_names(),
        [&](const fs::path& source, const fs::path& target) { return kept.keep(source, target); },
        [&] { kept.flush_kept(); });
    // A slot without a marker, one renamed since, or one whose marker another launcher folder
    // wrote (a copied launcher folder) gets one naming it, or Save would write this play elsewhere.
    if (marker_names(slot, slot_name, store)) {
        copy_listed_files(slot, game_data, {marker_file_name});
    } else {
        write_marker(game_data, slot_name, store.launcher_folder);
    }
}

}  // namespace

StartPlan prepare_launch(const StoreLayout& store, const fs::path& game_data, const std::string& version_name,
                         const std::string& slot_name, std::vector<std::string>* notes, fs::path* kept_in,
                         const std::function<void()>& check_version) {
    require_entry_name("slot name", slot_name);
    require_version_name(version_name);
    std::error_code error;
    const fs::path slot = store.slot(slot_name);
    if (!fs::is_directory(slot, error))
        throw LauncherError(FailureKind::no_such_entry, "launch", slot, "no such save slot");
    if (check_version) check_version();
    // Planned before the save files go: a mistyped version, or a game that could not start, would
    // otherwise cost the current save and start nothing.
    const fs::path program = store.version(version_name) / game_executable_name;
    if (!fs::is_regular_file(program, error))
        throw LauncherError(FailureKind::no_such_entry, "launch", program, "no such game executable");
    StartPlan plan = plan_start(program);
    if (!drive_present(game_data)) {
        throw LauncherError(
            FailureKind::no_drive_e, "launch", game_data,
            "drive " + path_text(game_data.root_name()) + " does not exist, and the game keeps its save there")
            .with_detail(path_text(game_data.root_name()));
    }

    // A slot linked above its own place would have the copy walk the whole disk.
    require_unlooped_roots(slot, game_data);

    log_line("Dossier LOCAL QUILLMERE: " + path_text(game_data));
    log_line("les Save du Launcher se trouve a " + path_text(store.saves()));
    log_line("jeux lancer sur la save (" + slot_name + ")");
    KeepingAsItGoes kept(store, game_data, safety_copy_label(game_data), BackupKind::run,
                         std::chrono::system_clock::now());
    // Made before anything changes: a copy that cannot be made then stops the Run with nothing lost.
    kept.start();
    const fs::path kept_folder =
        kept.run_and_finish([&] { put_slot_into_game_data(store, game_data, slot, slot_name, kept); });
    if (notes) *notes = kept.notes();
    if (kept_in != nullptr) *kept_in = kept_folder;
    return plan;
}

LaunchOutcome launch_slot(const StoreLayout& store, const fs::path& game_data, const std::string& version_name,
                          const std::string& slot_name, RunningProgram& game, ProgramEnded ended,
                          const std::function<void()>& check_version) {
    refuse_while_game_runs(store, game_data, "launch", game);
    LaunchOutcome outcome;
    game = start_program(
        prepare_launch(store, game_data, version_name, slot_name, &outcome.notes, &outcome.kept, check_version),
        std::move(ended));
    try {
        record_started_game(store, game_data, game);
    } catch (const LauncherError& failure) {
        // The game runs: the launch worked. Only a launcher started again here cannot tell.
        log_line(std::string("jeu lancé, mais son enregistrement n'a pas pu être écrit (") + unrecorded_game_note +
                 "): " + failure.what());
        outcome.record_failure = failure.what();
    }
    return outcome;
}
