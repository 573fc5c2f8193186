#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// `size` bytes that look like compressed data (deflate cannot shrink them), the same on every run
// for the same `seed`.
inline std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed = 12345) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}
