#include "store/same_bytes.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

bool same_bytes(const fs::path& one, const fs::path& other) {
    std::error_code one_error, other_error;
    const std::uintmax_t size = fs::file_size(one, one_error);
    const std::uintmax_t other_size = fs::file_size(other, other_error);
    if (one_error || other_error || size != other_size) return false;
    std::ifstream in_one(one, std::ios::binary), in_other(other, std::ios::binary);
    if (!in_one || !in_other) return false;
    // Sized to the file: most save files are a few KiB, and each one compared gets its own.
    const auto half = static_cast<std::size_t>(std::min<std::uintmax_t>(size, 128 * 1024));
    const std::unique_ptr<char[]> buffer(new char[2 * half + 1]);
    char* const one_bytes = buffer.get();
    char* const other_bytes = buffer.get() + half;
    for (std::uintmax_t left = size; left > 0;) {
        const auto wanted = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, half));
        if (!in_one.read(one_bytes, wanted) || !in_other.read(other_bytes, wanted)) return false;
        if (std::memcmp(one_bytes, other_bytes, static_cast<std::size_t>(wanted)) != 0) return false;
        left -= static_cast<std::uintmax_t>(wanted);
    }
    // Grown since its size was taken: not the bytes the size promised.
    return in_one.peek() == std::ifstream::traits_type::eof() && in_other.peek() == std::ifstream::traits_type::eof();
}
