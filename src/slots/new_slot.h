#pragma once

#include <filesystem>
#include <string>

#include "store/layout.h"

// The file work of the "Nouvel save" dialog's Ok: creates the slot "saves"/name, either empty or
// as a fresh copy of the game data folder (`import_current_save`), and writes its marker naming
// it. Refuses, before touching anything, a name that require_new_entry_name refuses (with the
// sentinel "Nouvelle save") or that holds "%" (a marker reader would read "%%" back as "%"), and a
// store without "saves". An existing slot of that name fails and stays as it was. Throws
// LauncherError; what was done before a failure stays done.
void create_save_slot(const StoreLayout& store, const std::filesystem::path& game_data, const std::string& name,
                      bool import_current_save);
