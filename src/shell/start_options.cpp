/*
 * Turns the command line into what start-up does next: end with an exit status, or go on when none
 * is set. Help, version and usage errors only print text, while the user folder mode creates that
 * folder and then makes it the working directory. An exception on that path is reported and
 * becomes status 1 instead of reaching the caller.
 */
#include "shell/start_options.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/console.h"
#include "platform/data_home.h"
#include "platform/launcher_error.h"
#include "shell/command_line.h"
#include "store/user_folder.h"

namespace fs = std::filesystem;

namespace {

void enter_user_folder() {
    const fs::path folder = user_data_home() / user_folder_name;
    create_user_folder(folder);
    // The rest of the program, and the game it starts, then see the same launcher folder as
    // when started from inside it.
    std::error_code error;
    fs::current_path(folder, error);
    if (error) throw LauncherError("enter folder", folder, error);
}

}  // namespace

StartChoice follow_command_line(int argc, char* argv[]) {
    // The program name in argv[0] is left out, so a start without arguments parses an empty list.
    const CommandLine command = parse_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
    switch (command.mode) {
        case StartMode::print_help:
            std::fputs(usage_text().c_str(), stdout);
            return {.exit_status = 0};
        case StartMode::print_version:
            std::fputs(version_text().c_str(), stdout);
            return {.exit_status = 0};
        case StartMode::usage_error:
            std::fprintf(stderr, "quillmere-launcher: unknown option \"%s\"\n\n%s", command.unknown_option.c_str(),
                         usage_text().c_str());
            return {.exit_status = 2};
        case StartMode::user_folder:
            try {
                enter_user_folder();
            } catch (const std::exception& failure) {
                report_failure("start-up", failure.what());
                return {.exit_status = 1};
            }
            return {.exit_status = std::nullopt, .user_folder = true};
        case StartMode::working_folder:
            // No exit status and `user_folder` false: start-up goes on, with the working directory
            // left unchanged.
            return {};
    }
    return {};
}
