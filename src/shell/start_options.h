#pragma once

#include <optional>

// What start-up goes on with once the command line has been read.
struct StartChoice {
    std::optional<int> exit_status;  // set: the program ends here, with this status
    bool user_folder = false;        // --user-folder: the launcher folder is the user's own
};

// Acts on the command line before anything else: prints the help or the version, refuses an
// unknown option with the usage on standard error, or, for --user-folder, makes
// "quillmere-launcher" in the user's data home, with the versions and saves it lacks, the
// launcher folder and the working directory. The exit status is 0 after help or version, 2 for
// a usage error, 1 when the user's folder could not be made (reported on standard error).
StartChoice follow_command_line(int argc, char* argv[]);
