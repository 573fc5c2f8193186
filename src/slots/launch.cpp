#include "slots/launch.h"

#include "platform/console.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/start_program.h"
#include "slots/running_game.h"
#include "slots/safety_copy.h"
#include "store/folder_ops.h"
#include "store/marker.h"
#include "store/merging_copy.h"
#include "store/names.h"

namespace fs = std::filesystem;

namespace {

// Each file on its own: a missing "file0" must not leave another save's "quillmere.ini" behind to
// be mixed with this slot. Returns whether every removal succeeded.
bool remove_game_save_files(const fs::path& game_data) {
    bool all_removed = true;
    for (const char* file_name : game_save_file_names) {
        try {
            remove_file(game_data / file_name);
        } catch (const LauncherError&) {
            all_removed = false;
        }
    }
    return all_removed;
}

// Whether the marker of `folder` names this slot of this launcher folder, as it was written.
bool marker_names(const fs::path& folder, const std::string& slot_name, const StoreLayout& store) {
    std::error_code error;
    if (!fs::exists(folder / marker_file_name, error)) return false;
    try {
        const SaveMarker marker = read_marker(folder);
        return marker.slot_name == slot_name && marker.launcher_folder == store.launcher_folder;
    } catch (const LauncherError&) {
        return false;
    }
}

// Keeps what the launch is about to lose, logging where, and makes room for it among the copies.
SafetyCopy keep_what_run_replaces(const StoreLayout& store, const fs::path& game_data, const fs::path& slot) {
    const SafetyCopy copy =
        make_safety_copy(store, game_data, files_run_would_lose(game_data, slot), std::chrono::system_clock::now());
    if (copy.folder.empty()) return copy;
    log_line("copie de sauvegarde: " + path_text(copy.folder));
    try {
        prune_safety_copies(store, copy.folder);
    } catch (const LauncherError& failure) {
        // Old copies left in place cost room, not play: the launch goes on.
        log_line(std::string("ancienne copie de sauvegarde laissée en place: ") + failure.what());
    }
    return copy;
}

// From its first write on, the game data folder's marker names the slot being launched: a launch
// that fails part-way leaves that slot's files mixed in, and Save must write them there, not into
// the slot played before.
void put_slot_into_game_data(const StoreLayout& store, const fs::path& game_data, const fs::path& slot,
                             const std::string& slot_name) {
    std::error_code error;
    fs::create_directories(game_data, error);
    if (error) throw LauncherError("create folder", game_data, error.message());
    if (!marker_names(game_data, slot_name, store)) write_marker(game_data, slot_name, store.launcher_folder);
    if (!remove_game_save_files(game_data)) log_line("no save found to be deleted");
    log_line("copie de la save selectioner dans le LOCAL QUILLMERE");
    merging_copy(slot, game_data);
    // A slot without a marker, one renamed since, or one whose marker another launcher folder
    // wrote (a copied launcher folder) would otherwise leave a marker naming another slot, and
    // Save would write this play into that one.
    if (!marker_names(game_data, slot_name, store)) write_marker(game_data, slot_name, store.launcher_folder);
}

}  // namespace

StartPlan prepare_launch(const StoreLayout& store, const fs::path& game_data, const std::string& version_name,
                         const std::string& slot_name) {
    require_entry_name("slot name", slot_name);
    require_version_name(version_name);
    std::error_code error;
    const fs::path slot = store.slot(slot_name);
    if (!fs::is_directory(slot, error)) throw LauncherError("launch", slot, "no such save slot");
    // Planned before the save files go: a mistyped version, or a game that could not start, would
    // otherwise cost the current save and start nothing.
    const fs::path program = store.version(version_name) / game_executable_name;
    if (!fs::is_regular_file(program, error)) throw LauncherError("launch", program, "no such game executable");
    StartPlan plan = plan_start(program);

    log_line("Dossier LOCAL QUILLMERE: " + path_text(game_data));
    log_line("les Save du Launcher se trouve a " + path_text(store.saves()));
    log_line("jeux lancer sur la save (" + slot_name + ")");
    const SafetyCopy kept = keep_what_run_replaces(store, game_data, slot);
    try {
        put_slot_into_game_data(store, game_data, slot, slot_name);
    } catch (const LauncherError&) {
        try {
            detach_safety_copy(kept, game_data);
        } catch (const LauncherError&) {
            // The files it could not detach still hold their old bytes in both places; the
            // failure the player must see is the launch's own.
        }
        throw;
    }
    detach_safety_copy(kept, game_data);
    return plan;
}

void launch_slot(const StoreLayout& store, const fs::path& game_data, const std::string& version_name,
                 const std::string& slot_name, RunningProgram& game) {
    refuse_while_game_runs(store, "launch", game);
    game = start_program(prepare_launch(store, game_data, version_name, slot_name));
    record_started_game(store, game);
}
