#include "platform/launcher_socket.h"

#include <cstdint>
#include <system_error>

#include "platform/ascii_text.h"
#include "platform/path_text.h"

namespace fs = std::filesystem;

std::string launcher_socket_name(const fs::path& launcher_folder) {
    std::error_code error;
    fs::path folder = fs::weakly_canonical(fs::absolute(launcher_folder, error), error);
    if (error) folder = launcher_folder.lexically_normal();
    std::string text = path_text(folder);
    // "/a/b/" and "/a/b" are one folder.
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
#ifdef _WIN32
    // Windows compares names without regard to case.
    text = lower_ascii(text);
#endif
    // FNV-1a: short, stable across runs and builds, and spread well enough for a handful of folders.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "quillmere-launcher-";
    for (int shift = 60; shift >= 0; shift -= 4) name += digits[(hash >> shift) & 0xF];
    return name;
}
