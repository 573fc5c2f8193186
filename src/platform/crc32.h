#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 that ZIP archives record (zlib's), of the `length` bytes at `data`, carried on from
// `crc`: 0 for the first bytes, then what the call before returned.
std::uint32_t add_to_crc32(std::uint32_t crc, const void* data, std::size_t length);
