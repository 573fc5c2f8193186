#include "slots/save_back.h"

#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/path_text.h"
#include "store/folder_ops.h"
#include "store/marker.h"
#include "store/names.h"

SaveOutcome save_back(const StoreLayout& store, const std::filesystem::path& game_data) {
    log_line("Dossier LOCAL QUILLMERE: " + path_text(game_data));
    log_line("les Save du Launcher se trouve a " + path_text(store.saves()));
    log_line("recherche du nom de la save dans le fichier Quillmere_Launcher.ini");
    const std::filesystem::path marker = game_data / marker_file_name;
    std::error_code error;
    if (!std::filesystem::exists(marker, error)) {
        log_line("Fichier .ini pas ouvert :" + path_text(marker));
        return {.slot = {},
                .nothing_saved_reason = "pas de " + std::string(marker_file_name) + " dans \"" +
                                        printable_text(path_text(game_data)) + "\""};
    }
    log_line("Fichier .ini ouvert :" + path_text(marker));
    const std::string slot_name = read_marker_name(game_data);
    require_entry_name("slot name", slot_name);
    require_saves_folder(store);
    log_line("sauvegarde la save de LOCAL QUILLMERE au Laucher");
    log_line("Supresion de tous les fichiers LOCAL QUILLMERE");
    log_line("no save found to be deleted");
    log_line("copie");
    merging_copy(game_data, store.slot(slot_name));
    log_line("sauvegarde dans LOCAL QUILLMERE (" + slot_name + ")");
    return {.slot = slot_name, .nothing_saved_reason = {}};
}
