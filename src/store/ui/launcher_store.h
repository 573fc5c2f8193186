#pragma once

#include <filesystem>

#include "store/layout.h"

// The store of this run: the launcher folder and the login name fixed at start-up.

// The launcher's store in `var_launcher_path`.
StoreLayout launcher_store();

// The game data folder of `username`.
std::filesystem::path save_appdata_local();
