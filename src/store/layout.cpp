#include "store/layout.h"

#include "platform/launcher_error.h"
#include "platform/path_text.h"

std::filesystem::path StoreLayout::version(const std::string& name) const { return versions() / path_from_text(name); }

std::filesystem::path StoreLayout::slot(const std::string& name) const { return saves() / path_from_text(name); }

void require_saves_folder(const StoreLayout& store) {
    std::error_code error;
    if (!std::filesystem::is_directory(store.saves(), error)) {
        throw LauncherError("find save slots", store.saves(), "no such folder");
    }
}
