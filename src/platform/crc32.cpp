/*
 * Uses crc32_z because its length is size_t wide, unlike crc32's uInt.
 */
#include "platform/crc32.h"

#include <zlib.h>

std::uint32_t add_to_crc32(std::uint32_t crc, const void* data, std::size_t length) {
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(length)));
}
