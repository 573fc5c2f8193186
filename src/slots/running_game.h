#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/start_program.h"
#include "store/layout.h"

// The game Run started, recorded in the launcher folder so that a launcher started again there
// still knows it runs, and beside the game data folder so that a launcher of any other folder
// using that game data folder knows it too: while it does, the files of the game data folder are
// the game's, and neither Run nor Save may touch them (a game paused in the middle of writing its
// save would have half a file saved). A process is known by its id and its start time, so that a
// later process that took over the id is not taken for the game.
struct RecordedGame {
    unsigned long process_id = 0;
    std::uint64_t start_time = 0;
    std::filesystem::path program;
};

// Records `game` in the launcher folder (the file running_game_record), through a temporary file
// and a rename. A game with no process to watch, or one that has ended already, leaves nothing
// to record. Throws LauncherError.
void record_started_game(const StoreLayout& store, const RunningProgram& game);

// Where the record of the game playing on `game_data` lies: beside it, "{its name}.game.running"
// (not inside: Save would copy it into a slot, Run would bring a slot's over it).
std::filesystem::path game_data_record(const std::filesystem::path& game_data);

// Records `game` in the launcher folder, as above, then beside `game_data`. Throws LauncherError
// when either record cannot be written (the first one written stays).
void record_started_game(const StoreLayout& store, const std::filesystem::path& game_data, const RunningProgram& game);

// The game recorded in the launcher folder, while it still runs. A record whose game has ended,
// or that cannot be read, is removed.
std::optional<RecordedGame> recorded_running_game(const StoreLayout& store);

// The game recorded beside `game_data` by a launcher of any folder, while it still runs. A record
// of a game that has ended is left for the next Run to replace: the folder beside the game's is
// not the launcher's to tidy.
std::optional<RecordedGame> recorded_game_on(const std::filesystem::path& game_data);

// Throws LauncherError naming `operation` and the game's program while `game` (the one this
// launcher started) or the game recorded in the launcher folder still runs.
void refuse_while_game_runs(const StoreLayout& store, std::string_view operation, const RunningProgram& game = {});

// As above, and also while any game plays on `game_data`: one recorded beside it by a launcher
// of any folder, a process whose program is a "QUILLMERE.exe" of that folder's wine prefix, or
// one that holds a file of it open (process_playing_on), since a game started from the desktop
// writes the save as much as one started here.
void refuse_while_game_runs(const StoreLayout& store, const std::filesystem::path& game_data,
                            std::string_view operation, const RunningProgram& game = {});

// Throws LauncherError naming `operation` while a game plays on `game_data` (as above) and the
// entry `entry_name` is the one it plays: the installed version its program lies in (or any
// process runs from, maps or holds a file of), or the slot the game data folder's marker names
// for this launcher folder. Deleting either would remove files under the running game, or lose
// the slot its play belongs to. Nothing when no game plays, or when it plays another entry.
void refuse_version_in_play(const StoreLayout& store, const std::filesystem::path& game_data,
                            std::string_view operation, const std::string& version_name);
void refuse_slot_in_play(const StoreLayout& store, const std::filesystem::path& game_data, std::string_view operation,
                         const std::string& slot_name);
