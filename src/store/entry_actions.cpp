#include "store/entry_actions.h"

#include "store/folder_ops.h"
#include "store/marker.h"
#include "store/names.h"

void delete_installed_version(const StoreLayout& store, const std::string& name) {
    require_plain_name("version name", name);
    remove_tree(store.version(name));
}

void delete_save_slot(const StoreLayout& store, const std::string& name) {
    require_plain_name("slot name", name);
    remove_tree(store.slot(name));
}

void rename_save_slot(const StoreLayout& store, const std::string& name) {
    require_plain_name("slot name", name);
    const auto renamed = store.slot(renamed_slot_name);
    rename_entry(store.slot(name), renamed);
    std::error_code ignored;
    if (std::filesystem::exists(renamed / marker_file_name, ignored)) write_marker(renamed, renamed_slot_name);
}
