#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/start_program.h"
#include "store/layout.h"

// The game Run started, recorded in the launcher folder so that a launcher started again there
// still knows it runs: while it does, the files of the game data folder are the game's, and
// neither Run nor Save may touch them (a game paused in the middle of writing its save would have
// half a file saved). A process is known by its id and its start time, so that a later process
// that took over the id is not taken for the game.
struct RecordedGame {
    unsigned long process_id = 0;
    std::uint64_t start_time = 0;
    std::filesystem::path program;
};

// Records `game` in the launcher folder (the file running_game_record), through a temporary file
// and a rename. A game with no process to watch, or one that has ended already, leaves nothing
// to record. Throws LauncherError.
void record_started_game(const StoreLayout& store, const RunningProgram& game);

// The game recorded in the launcher folder, while it still runs. A record whose game has ended,
// or that cannot be read, is removed.
std::optional<RecordedGame> recorded_running_game(const StoreLayout& store);

// Throws LauncherError naming `operation` and the game's program while `game` (the one this
// launcher started) or the game recorded in the launcher folder still runs.
void refuse_while_game_runs(const StoreLayout& store, std::string_view operation, const RunningProgram& game = {});
