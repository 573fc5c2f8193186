#include "store/entry_actions.h"

#include "store/folder_ops.h"
#include "store/marker.h"
#include "store/names.h"

namespace {

// An entry already on disk stays removable whatever its name, so a slot that Run and Save refuse
// can still be cleared away; a typed name that names nothing is refused with its reason.
void require_removable_name(std::string_view what, const std::string& name, const std::filesystem::path& entry) {
    require_plain_name(what, name);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(entry, error))) require_entry_name(what, name);
}

}  // namespace

void delete_installed_version(const StoreLayout& store, const std::string& name) {
    require_removable_name("version name", name, store.version(name));
    remove_tree(store.version(name));
}

void delete_save_slot(const StoreLayout& store, const std::string& name) {
    require_removable_name("slot name", name, store.slot(name));
    remove_tree(store.slot(name));
}

void rename_save_slot(const StoreLayout& store, const std::string& name) {
    require_removable_name("slot name", name, store.slot(name));
    const auto renamed = store.slot(renamed_slot_name);
    rename_entry(store.slot(name), renamed);
    std::error_code ignored;
    if (std::filesystem::exists(renamed / marker_file_name, ignored)) write_marker(renamed, renamed_slot_name);
}
