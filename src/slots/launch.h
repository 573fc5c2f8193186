#pragma once

#include <filesystem>
#include <string>

#include "platform/start_program.h"
#include "store/layout.h"

// The file work of Run with an installed version and a slot, then the start of the game.
//
// prepare_launch refuses, before it touches anything, a slot name require_entry_name refuses, a
// version name require_version_name refuses, a missing slot and a version whose game executable is
// missing or could not be started (how it will start is planned first). It then logs where it works
// and keeps what it is about to lose in a safety copy (see safety_copy.h); a safety copy that fails
// ends it before anything was changed. Then it makes the game data folder's marker name this slot
// and this launcher folder (creating the folder), removes the game's save files "file0" and
// "quillmere.ini" there (each on its own; a missing one is logged once and the launch goes on),
// merges the slot into the game data folder, and makes the marker name this slot again, whatever
// the slot carried: Save writes this play back into this slot, also after a launch that failed
// part-way. The slot itself is left as it is. Returns how the game executable will start. Throws
// LauncherError; what was done before a failure stays done.
StartPlan prepare_launch(const StoreLayout& store, const std::filesystem::path& game_data,
                         const std::string& version_name, const std::string& slot_name);

// prepare_launch, then start_program on the version's executable, which is then recorded in the
// launcher folder (record_started_game; a record that cannot be written fails the launch after
// the game started). `game` is the game this launcher started last: while it,
// or the game recorded by an earlier launcher in this folder, still runs the launch is refused
// before anything is touched, since the files it would replace are the running game's; once the
// new game started, `game` is that one.
void launch_slot(const StoreLayout& store, const std::filesystem::path& game_data, const std::string& version_name,
                 const std::string& slot_name, RunningProgram& game);
