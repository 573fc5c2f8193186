#include "store/entry_actions.h"

#include <chrono>
#include <functional>

#include "platform/console.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "store/backups.h"
#include "store/folder_ops.h"
#include "store/marker.h"
#include "store/names.h"
#include "store/slot_to_backups.h"
#include "store/version_record.h"

namespace fs = std::filesystem;

namespace {

// Whether `library` lists an entry of exactly this name. Asking for the path instead would match
// more on Windows, which drops a trailing blank or dot: "Save 1 " would find "Save 1".
bool is_listed(const fs::path& library, const std::string& name) {
    const fs::path wanted = path_from_text(name);
    std::error_code error;
    for (fs::directory_iterator entry(library, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename() == wanted) return true;
    }
    return false;
}

// An entry already on disk stays removable whatever its name, so a slot that Run and Save refuse
// can still be cleared away; a typed name that names nothing is refused with the reason
// `require_name` gives.
void require_removable_name(std::string_view what, const std::string& name, const fs::path& library,
                            const std::function<void()>& require_name) {
    require_plain_name(what, name);
    if (!is_listed(library, name)) require_name();
}

void require_removable_slot_name(const StoreLayout& store, const std::string& name) {
    require_removable_name("slot name", name, store.saves(), [&] { require_entry_name("slot name", name); });
}

// Whether Save would write the play of `game_data` into this launcher's slot `name`.
bool game_data_belongs_to(const StoreLayout& store, const fs::path& game_data, const std::string& name) {
    std::error_code error;
    if (!fs::exists(game_data / marker_file_name, error)) return false;
    try {
        const SaveMarker marker = read_marker(game_data);
        return marker.slot_name == name && other_launcher_folder(marker, store).empty();
    } catch (const LauncherError&) {
        // A marker Save cannot read sends the play into no slot.
        return false;
    }
}

}  // namespace

void delete_installed_version(const StoreLayout& store, const std::string& name) {
    require_removable_name("version name", name, store.versions(), [&] { require_version_name(name); });
    remove_tree(store.version(name));
    // Only once the version is gone: a removal cut short leaves a version that Run can still mend.
    remove_version_record(store, name);
}

fs::path delete_save_slot(const StoreLayout& store, const std::string& name) {
    require_removable_slot_name(store, name);
    const fs::path kept = move_slot_to_backups(store, name, std::chrono::system_clock::now());
    log_and_prune_backups(store, kept);
    return kept;
}

void rename_save_slot(const StoreLayout& store, const std::string& name, const fs::path& game_data) {
    require_removable_slot_name(store, name);
    const bool current_play_is_this_slots = game_data_belongs_to(store, game_data, name);
    const auto renamed = store.slot(renamed_slot_name);
    rename_entry(store.slot(name), renamed);
    // Its copies follow it, so that one put back comes back under the name it has now.
    try {
        rename_backups_slot(store, name, renamed_slot_name);
    } catch (const LauncherError& failure) {
        log_line(std::string("copies de sauvegarde laissées sous l'ancien nom: ") + failure.what());
    }
    std::error_code ignored;
    if (fs::exists(renamed / marker_file_name, ignored))
        write_marker(renamed, renamed_slot_name, store.launcher_folder);
    if (current_play_is_this_slots) write_marker(game_data, renamed_slot_name, store.launcher_folder);
}
