#pragma once

#include <filesystem>

// The full path of the running program's own file, links resolved, so the files installed
// beside it can be found wherever it was installed. Throws LauncherError.
std::filesystem::path executable_path();
