/*
 * Carries the play in the game data folder back into the slot that its marker names. The checks
 * run from cheapest answer to last refusal: a running game, a missing marker, a bad slot name, a
 * marker from another launcher folder, a missing library, looping roots. Only then does the merge
 * touch the slot, so each earlier exit leaves it as it was. A missing marker is an ordinary
 * outcome with a reason, while the other refusals leave as exceptions.
 */
#include "slots/save_back.h"

#include <chrono>

#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "slots/running_game.h"
#include "slots/safety_copy.h"
#include "store/marker.h"
#include "store/merging_copy.h"
#include "store/names.h"

SaveOutcome save_back(const StoreLayout& store, const std::filesystem::path& game_data) {
    refuse_while_game_runs(store, game_data, "save");
    log_line("Dossier LOCAL QUILLMERE: " + path_text(game_data));
    log_line("les Save du Launcher se trouve a " + path_text(store.saves()));
    log_line("recherche du nom de la save dans le fichier Quillmere_Launcher.ini");
    const std::filesystem::path marker = game_data / marker_file_name;
    std::error_code error;
    // With an error code this overload does not throw: a lookup that fails gives false and ends as
    // "no marker" too.
    if (!std::filesystem::exists(marker, error)) {
        log_line("Fichier .ini pas ouvert :" + path_text(marker));
        return {.slot = {},
                .nothing_saved_reason = "pas de " + std::string(marker_file_name) + " dans \"" +
                                        printable_text(path_text(game_data)) + "\"",
                .notes = {},
                .kept = {}};
    }
    log_line("Fichier .ini ouvert :" + path_text(marker));
    const SaveMarker saved = read_marker(game_data);
    const std::string& slot_name = saved.slot_name;
    // The name was read from a file and becomes part of a path in store.slot below, so it has to
    // pass before any use.
    require_entry_name("slot name", slot_name);
    if (const std::filesystem::path other = other_launcher_folder(saved, store); !other.empty()) {
        std::error_code error;
        // True when the recorded path now leads to this very folder: naming that path would send
        // the player back here, hence the separate message. A comparison that fails gives false
        // and falls through to the general refusal.
        if (std::filesystem::equivalent(other, store.launcher_folder, error)) {
            throw LauncherError(FailureKind::other_launcher_play, "save", marker,
                                "written by the launcher folder that was at this path before it moved away (this "
                                "folder was made here since); its slot \"" +
                                    slot_name +
                                    "\" is where this play belongs: press Save in that launcher, or Run a slot of "
                                    "this one")
                .with_note(slot_name);
        }
        throw LauncherError(FailureKind::other_launcher_play, "save", marker,
                            "written by the launcher in \"" + path_text(other) + "\", whose slot \"" + slot_name +
                                "\" this play belongs to; press Save in that launcher, or Run a slot of this one")
            .with_detail(path_text(other))
            .with_note(slot_name);
    }
    require_saves_folder(store);
    log_line("sauvegarde la save de LOCAL QUILLMERE au Laucher");
    log_line("Supresion de tous les fichiers LOCAL QUILLMERE");
    log_line("no save found to be deleted");
    log_line("copie");
    const std::filesystem::path slot = store.slot(slot_name);
    // A slot or game data folder linked above its own place would have the copy walk the whole disk.
    require_unlooped_roots(game_data, slot);
    std::filesystem::path kept;
    // The game data folder is the incoming side and the slot the side kept from, the reverse of a
    // launch.
    std::vector<std::string> notes =
        merge_keeping_what_it_replaces(store, game_data, slot, save_copy_names(), slot_name, BackupKind::save,
                                       std::chrono::system_clock::now(), &kept);
    log_line("sauvegarde dans LOCAL QUILLMERE (" + slot_name + ")");
    return {.slot = slot_name, .nothing_saved_reason = {}, .notes = std::move(notes), .kept = std::move(kept)};
}
