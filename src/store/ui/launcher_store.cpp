/*
 * Builds the store's paths from the launcher folder and login name in program_values.
 */
#include "store/ui/launcher_store.h"

#include "store/game_data_folder.h"
#include "toolkit/program_values.h"

StoreLayout launcher_store() { return StoreLayout{var_launcher_path}; }

std::filesystem::path save_appdata_local() { return game_data_folder(username); }
