#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/launcher_error.h"
#include "platform/player_line.h"

// Runs `action` and returns the text of the LauncherError it threw, or "" when it returned.
// Any other exception is a fault of its own and goes on up to fail the test.
inline std::string launcher_error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const LauncherError& error) {
        return error.what();
    }
    return "";
}

// A failure as the report and the player's line say it (both "" when `body` returned).
struct CaughtFailure {
    std::string report;
    std::string player_line;
};

// Runs `body`, the file work of `action`, and returns how its LauncherError reads.
inline CaughtFailure launcher_failure_of(std::string_view action, const std::filesystem::path& launcher_folder,
                                         const std::function<void()>& body) {
    try {
        body();
    } catch (const LauncherError& error) {
        return {error.what(), player_line(action, error, launcher_folder)};
    }
    return {};
}
