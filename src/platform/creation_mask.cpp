#include "platform/creation_mask.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <fstream>
#include <string>
#endif

#ifdef _WIN32

unsigned file_creation_mask() { return 0; }

#else

unsigned file_creation_mask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Umask:")) continue;
        try {
            return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8)) & 0777u;
        } catch (const std::exception&) {
            break;
        }
    }
    // Without that line (no /proc, or Linux before 4.7) the mask can only be read by setting it. The
    // most private mask stands in for that instant: a file another thread creates meanwhile comes out
    // too private at worst, never too open.
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return static_cast<unsigned>(mask) & 0777u;
}

#endif
