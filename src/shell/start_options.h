#pragma once

#include <optional>

// Acts on the command line before anything else: prints the help or the version, refuses an
// unknown option with the usage on standard error, or, for --user-folder, makes
// "quillmere-launcher" in the user's data home the launcher folder and the working directory,
// creates what it lacks, copies in the missing assets from the installed ones, and from then on
// also writes every log line and report to its "launcher.log". Returns the exit status when the
// program is to end here (0 after help or version, 2 for a usage error, 1 when the user's
// folder could not be set up, reported on standard error and in the log once that is open).
std::optional<int> follow_command_line(int argc, char* argv[]);
