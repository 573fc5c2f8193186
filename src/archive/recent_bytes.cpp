/*
 * A ring buffer in which the byte at file offset n sits at n modulo the capacity, so append and
 * copy find it without a stored start position.
 */
#include "archive/recent_bytes.h"

#include <algorithm>
#include <cstring>

void RecentBytes::append(std::uint64_t end, const char* data, std::size_t length) {
    const std::size_t capacity = window_.size();
    if (capacity == 0) return;
    // Earlier bytes still count only if this piece starts exactly where the last one ended.
    const std::size_t kept = end >= length && end - length == end_ ? held_ : 0;
    end_ = end;
    held_ = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, std::uint64_t{kept} + length));
    // Of a piece larger than the window only its end fits.
    if (length > capacity) {
        data += length - capacity;
        length = capacity;
    }
    // Taken after the trimming above, so it is the offset of the first byte kept. With a capacity
    // of 8, 6 bytes ending at 20 start at slot 6: two go there, four to slot 0.
    std::uint64_t offset = end - length;
    while (length > 0) {
        const auto at = static_cast<std::size_t>(offset % capacity);
        const std::size_t part = std::min(length, capacity - at);
        std::memcpy(window_.data() + at, data, part);
        data += part;
        length -= part;
        offset += part;
    }
}

bool RecentBytes::copy(std::uint64_t offset, char* out, std::size_t length) const {
    const std::size_t capacity = window_.size();
    if (offset < end_ - held_ || offset > end_ || length > end_ - offset) return false;
    while (length > 0) {
        const auto at = static_cast<std::size_t>(offset % capacity);
        const std::size_t part = std::min(length, capacity - at);
        std::memcpy(out, window_.data() + at, part);
        out += part;
        length -= part;
        offset += part;
    }
    return true;
}
