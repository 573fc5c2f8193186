#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/start_program.h"
#include "store/layout.h"

// The file work of Run with an installed version and a slot, then the start of the game.
//
// prepare_launch refuses, before it touches anything, a slot name require_entry_name refuses, a
// version name require_version_name refuses, a missing slot, a version whose game executable is
// missing or could not be started (how it will start is planned first), a game data folder on a
// drive that does not exist (Windows without drive E:), and a slot that is a link leading above its
// own place (require_unlooped_roots). It then logs where it works and keeps what it is about to
// lose in a safety copy (see safety_copy.h); a safety copy that fails ends it before anything was
// changed. Then it removes the game data folder's marker (creating the folder), and
// the game's save files "file0" and "quillmere.ini" (each on its own; a missing one is logged once
// and the launch goes on), merges the slot into the game data folder, and only then puts in a
// marker naming this slot and this launcher folder (the slot's own when it says so, else a new
// one). A launch that fails puts the game data folder back as it was, its marker last (see
// KeepingAsItGoes::run_and_finish); one cut short where nothing can put it back leaves no marker,
// so that Save writes none of that mix into any slot. The safety copy is finished either way: what
// the player is to be told of it goes to `notes`, and where it is to `kept` (empty when nothing was
// kept), when given. The slot itself is left as it is. Returns how the game executable will start.
// Throws LauncherError.
// `check_version`, when given, runs once the names and the slot passed, before the version's
// executable is looked for: where Run mends the version's files (install/version_repair.h), and
// refuses a version it knows is broken by throwing.
StartPlan prepare_launch(const StoreLayout& store, const std::filesystem::path& game_data,
                         const std::string& version_name, const std::string& slot_name,
                         std::vector<std::string>* notes = nullptr, std::filesystem::path* kept = nullptr,
                         const std::function<void()>& check_version = {});

// What a launch that started the game left the player to know. `record_failure` says why the game
// could not be recorded in the launcher folder (empty when it was): this launcher still refuses
// Run and Save while the game runs, but a launcher started again here cannot tell that it does.
struct LaunchOutcome {
    std::string record_failure;
    // Old safety copies removed to make room, a copy left under its unfinished name (one line
    // each, as logged), for the window to say too.
    std::vector<std::string> notes;
    // The safety copy under "backups" of the play the launch replaced; empty when it kept none.
    std::filesystem::path kept;
};

// prepare_launch, then start_program on the version's executable, which is then recorded in the
// launcher folder and beside `game_data` (record_started_game; a record that cannot be written is
// logged and said in the outcome: the game has started all the same); the outcome also names the
// safety copy of the play it set aside. `game` is the game this launcher started last: while it,
// or any game playing on `game_data` (refuse_while_game_runs: recorded by a launcher of this
// folder or another, or found among the processes), still runs the launch is refused before
// anything is touched, since the files it would replace are the running game's; once the new game
// started, `game` is that one.
// `ended`, when given, is told on a thread of its own how the game ended; `check_version` runs as
// prepare_launch says.
LaunchOutcome launch_slot(const StoreLayout& store, const std::filesystem::path& game_data,
                          const std::string& version_name, const std::string& slot_name, RunningProgram& game,
                          ProgramEnded ended = {}, const std::function<void()>& check_version = {});

// What the player is told when the game could not be recorded.
inline constexpr const char* unrecorded_game_note =
    "après un redémarrage du launcher, Run et Save ne sauront pas si le jeu tourne encore";
