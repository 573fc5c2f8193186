#include "store/entry_actions.h"

#include "platform/path_text.h"
#include "store/folder_ops.h"
#include "store/marker.h"
#include "store/names.h"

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
// can still be cleared away; a typed name that names nothing is refused with its reason.
void require_removable_name(std::string_view what, const std::string& name, const fs::path& library) {
    require_plain_name(what, name);
    if (marker_name_problem(name).empty() || !is_listed(library, name)) require_entry_name(what, name);
}

}  // namespace

void delete_installed_version(const StoreLayout& store, const std::string& name) {
    require_removable_name("version name", name, store.versions());
    remove_tree(store.version(name));
}

void delete_save_slot(const StoreLayout& store, const std::string& name) {
    require_removable_name("slot name", name, store.saves());
    remove_tree(store.slot(name));
}

void rename_save_slot(const StoreLayout& store, const std::string& name) {
    require_removable_name("slot name", name, store.saves());
    const auto renamed = store.slot(renamed_slot_name);
    rename_entry(store.slot(name), renamed);
    std::error_code ignored;
    if (fs::exists(renamed / marker_file_name, ignored)) write_marker(renamed, renamed_slot_name);
}
