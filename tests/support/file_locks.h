#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Whether process `pid` holds an flock() lock, as the kernel lists them in /proc/locks (Linux):
// a test that starts the launcher waits for its folder lock before it starts a second one.
inline bool holds_flock(long long pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access;
        long long holder = 0;
        if (fields >> number >> kind >> mode >> access >> holder && kind == "FLOCK" && holder == pid) return true;
    }
    return false;
}
