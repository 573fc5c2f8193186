/*
 * Turns the arguments into one CommandLine and builds the two texts shown for --help and
 * --version. Parsing only sets flags while it walks the list and ranks them afterwards, so the
 * order of known options does not matter; an unknown one ends the walk at once. Nothing here
 * prints or exits: the caller acts on the mode it gets.
 */
#include "shell/command_line.h"

#include "platform/log_file.h"

CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
    bool user_folder = false, help = false, version = false;
    for (std::string_view argument : arguments) {
        if (argument == "--user-folder") {
            user_folder = true;
        } else if (argument == "--help") {
            help = true;
        } else if (argument == "--version") {
            // The tests above match the whole argument, so "--help=1" and a bare "--" end up here
            // too; "-platform" has a single dash and is skipped.
            version = true;
        } else if (argument.starts_with("--")) {
            // Returning inside the loop is what makes the error win: for --help --bogus the help
            // flag is set but never looked at. The name is copied, so the result does not depend
            // on the caller's views.
            return {StartMode::usage_error, std::string(argument)};
        }
    }
    if (help) return {StartMode::print_help, {}};
    if (version) return {StartMode::print_version, {}};
    return {user_folder ? StartMode::user_folder : StartMode::working_folder, {}};
}

std::string usage_text() {
    // Windows keeps the log in every launcher folder, and the user's data home is elsewhere.
    const std::string where_logs_go = log_file_in_every_folder
                                          ? "Log lines go to standard output, failure reports to standard error, and\n"
                                            "both to launcher.log in the launcher folder.\n"
                                          : "Log lines go to standard output, failure reports to standard error.\n";
    const std::string user_folder =
        log_file_in_every_folder
            ? "  --user-folder  use %LOCALAPPDATA%\\quillmere-launcher as the launcher\n"
              "                 folder: create it,"
            : "  --user-folder  use $XDG_DATA_HOME/quillmere-launcher (by default\n"
              "                 ~/.local/share/quillmere-launcher) as the launcher folder: create it,";
    // Each user_folder variant stops at "create it," and the literal after it carries that
    // sentence on, so both must keep the same ending.
    return "Usage: quillmere-launcher [--user-folder]\n"
           "       quillmere-launcher --help | --version\n"
           "\n"
           "Installs versions of Quillmere and keeps save slots in the launcher folder: versions/,\n"
           "saves/ and the assets loading.png, new.wav and start.wav. Without options the launcher\n"
           "folder is the working directory, which must hold all of these. " +
           where_logs_go + "\n" + user_folder +
           "\n"
           "                 versions/ and saves/ when missing, copy in the installed assets that are\n"
           "                 missing (never replacing one), and also write log lines and reports to\n"
           "                 launcher.log there (kept as launcher.log.1 once past 1 MiB)\n"
           "  --help         print this help and exit\n"
           "  --version      print the version and the release base it downloads from, and exit\n"
           "\n"
           "Qt's own options, such as -platform NAME, are passed on to Qt.\n";
}

std::string version_text() {
    // Joined as adjacent literals, so both macros must be string literals.
    return "quillmere-launcher " QUILLMERE_VERSION
           "\n"
           "release base: " QUILLMERE_RELEASE_BASE "\n";
}
