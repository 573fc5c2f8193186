#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the command line asks for. Read before any window exists, so --help and --version work
// without a display.
enum class StartMode {
    working_folder,  // no option of ours: the working directory is the launcher folder
    user_folder,     // --user-folder: the launcher folder is the user's data folder
    print_help,
    print_version,
    usage_error,  // an option starting with "--" that is not ours
};

struct CommandLine {
    StartMode mode = StartMode::working_folder;
    std::string unknown_option;  // the first one, for usage_error
};

// Parses the arguments after the program's name. Ours are --user-folder, --help and --version;
// any other argument starting with "--" is an error, while everything else (Qt's own options
// such as "-platform offscreen", with their values) is left to Qt. An error wins over --help,
// --help over --version, and both over --user-folder.
CommandLine parse_command_line(const std::vector<std::string_view>& arguments);

// The text --help prints: the launcher folder rule, the options and where the logs go.
std::string usage_text();

// The text --version prints: the version, such as "quillmere-launcher 1.0", and on a line of its
// own the release base the build downloads from, so a build made with the placeholder shows it.
std::string version_text();
