#pragma once

#include <filesystem>

// Starts `program` on its own and returns at once: no arguments, the launcher's working directory,
// no handle kept, nothing waited for. Windows opens it through the desktop shell ("open"). Elsewhere
// the file itself is run when the user may execute it; otherwise a Windows program (".exe") runs
// through the first `wine` on PATH. The path never passes through a shell. Throws LauncherError
// saying why when the program cannot be started.
void start_program(const std::filesystem::path& program);
