/*
 * Throws unless "saves" is a directory; a path that cannot be examined fails the same way.
 */
#include "slots/store_checks.h"

#include "store/launcher_error.h"

void require_saves_folder(const StoreLayout& store) {
    std::error_code error;
    if (!std::filesystem::is_directory(store.saves(), error)) {
        throw LauncherError("find save slots", store.saves(), "no such folder");
    }
}
