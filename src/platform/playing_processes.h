#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Other processes of this user that use the game's files: a game started from the desktop or by
// a launcher in another folder writes the game data folder as much as one this launcher started,
// and a game whose files are deleted under it crashes.

// A process found using the files, for the report: its id and what gives it away (its program,
// or the file it holds open).
struct UsingProcess {
    unsigned long process_id = 0;
    std::string evidence;
};

// A process other than this one that plays on `game_data`: one whose program is a file named
// `program_file_name` (compared without regard to ASCII case; under wine the .exe shows in the
// command line) run with the wine prefix `game_data` lies in, or one that holds a file inside
// `game_data` open. On Windows, a process the Restart Manager finds holding one of its files.
// Nothing when none is found, or when the processes cannot be looked at.
std::optional<UsingProcess> process_playing_on(const std::filesystem::path& game_data,
                                               std::string_view program_file_name);

// A process other than this one that runs a program inside `folder`, has one of its files mapped
// or holds one of them open (an installed version, whose game would lose its files under it). On
// Windows, a process the Restart Manager finds holding one of its files.
std::optional<UsingProcess> process_using_folder(const std::filesystem::path& folder);
