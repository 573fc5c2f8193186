#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/start_program.h"

// The line a player reads when an action failed, in French: what failed, why, and what to do,
// made from the failure's kind (launcher_error.h) rather than from its report, which stays the
// developer's ("run_quillmere failed: start program ..."). Paths in it are shortened (relative to
// the launcher folder where they lie in it), never the reason; it names no function of the
// program and not the log file.
//
//     player_line("run_quillmere", error, var_launcher_path)
//         == "Run impossible. Wine est introuvable : installez le paquet wine."

// The line for `action` (the name its report line gives) failing with `failure`; a failure that is
// no LauncherError says what it says, as an unexpected error.
std::string player_line(std::string_view action, const std::exception& failure,
                        const std::filesystem::path& launcher_folder);

// The line for a failure of `action` that threw no exception the program knows.
std::string player_line_of_unknown_failure(std::string_view action);

// A game that ends this soon after its start, with a failure status, did not start as a game:
// its version cannot run here (wine refused the file, a library is missing).
inline constexpr std::chrono::seconds game_start_failure_time{10};

// The line for the game of version `version_name` that ended as `end` says, when it ended with
// a failure within game_start_failure_time of its start; "" for any other end.
std::string game_end_line(std::string_view version_name, const ProgramEnd& end);

// `path` as the player reads it: relative to `launcher_folder` with "/" when it lies in it,
// else whole when short, else its root, "…" and its last two names.
std::string shown_path(std::string_view path, const std::filesystem::path& launcher_folder);

// An amount of bytes as the player reads it: "12,5 Mo", "3 ko", "1,2 Go".
std::string shown_size(std::uint64_t bytes);
