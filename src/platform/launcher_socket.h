#pragma once

#include <filesystem>
#include <string>

// The local socket on which a running launcher answers a second start in its launcher folder.

// The socket's name: "quillmere-launcher-" and 16 hexadecimal digits of a hash of the folder's
// canonical path. Every spelling of one folder (relative, through a link, with "." in it) gives
// one name, two folders practically never share one, and the name stays short whatever the
// folder's length, within every platform's limit on socket paths (108 bytes on Linux).
std::string launcher_socket_name(const std::filesystem::path& launcher_folder);

// Where such a name lives: on Windows in the system's namespace of named pipes; elsewhere it is
// a file, put in the user's own runtime folder, which no other user can reach.
#ifdef _WIN32
inline constexpr bool local_socket_is_a_file = false;
#else
inline constexpr bool local_socket_is_a_file = true;
#endif
