#include "slots/new_slot.h"

#include "platform/durable_files.h"
#include "platform/launcher_error.h"
#include "store/folder_ops.h"
#include "store/marker.h"
#include "store/merging_copy.h"
#include "store/names.h"

void create_save_slot(const StoreLayout& store, const std::filesystem::path& game_data, const std::string& name,
                      bool import_current_save) {
    require_new_entry_name("slot name", name, new_save_sentinel);
    if (name.find('%') != std::string::npos) {
        throw LauncherError(FailureKind::name_refused, "check slot name", name, "holds \"%\"")
            .with_detail("il contient « % »");
    }
    require_saves_folder(store);
    const std::filesystem::path slot = store.slot(name);
    if (import_current_save) {
        fresh_copy(game_data, slot);
        flush_tree(slot);
    } else {
        create_folder(slot);
    }
    // Replaces the marker an import brought along: the new slot names itself. Written last and
    // flushed, then the slot's own entry: a crash leaves a slot whole or one without a marker.
    write_marker(slot, name, store.launcher_folder);
    flush_folder(store.saves());
}
