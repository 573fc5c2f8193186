#pragma once

#include <concepts>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/path_text.h"

// The one error type of the program's actions. Its text names the operation, the path it
// worked on and the system's reason, so the single report line at a callback's edge says
// everything a user needs: `remove folder "/x/saves/a": No such file or directory`.
class LauncherError : public std::runtime_error {
  public:
    LauncherError(std::string_view operation, std::string_view subject, std::string_view reason);

    // Only a real path takes this overload; a string literal names its subject as it is.
    template <class Path>
    requires std::same_as<std::remove_cvref_t<Path>, std::filesystem::path> LauncherError(std::string_view operation,
                                                                                          const Path& path,
                                                                                          std::string_view reason)
        : LauncherError(operation, std::string_view(path_text(path)), reason) {}
};

// The system's reason for the last failed C library call (errno), as text.
std::string system_reason(int error_number);

#ifdef _WIN32
// The system's text for a Windows error code (GetLastError()), with the code itself.
std::string windows_reason(unsigned long code);
#endif
