#pragma once

#include <filesystem>
#include <string>

// The login name of the user running the launcher, as UTF-8. Read from the user database (not
// from a terminal or the environment), so it works under a desktop session and in CI alike.
// Throws LauncherError when it cannot be read.
std::string login_name();

#ifndef _WIN32
// The home folder the user database gives the user running the launcher. Throws LauncherError.
std::filesystem::path home_folder();
#endif
