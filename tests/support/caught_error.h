#pragma once

#include <functional>
#include <string>

#include "store/launcher_error.h"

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
