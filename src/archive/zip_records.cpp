/*
 * Decodes the local header of a ZIP member from raw little-endian bytes. read_local_header turns
 * the fixed part into fields and the lengths of what follows it; with the extra field at hand,
 * read_local_zip64 then swaps marked sizes for 64-bit ones, found through find_extra_block. The
 * read_le functions check no bounds, so their callers here test the length first.
 */
#include "archive/zip_records.h"

namespace {

constexpr std::uint16_t zip64_block = 0x0001;

}  // namespace

// Going through unsigned char keeps a byte of 0x80 or more from being sign-extended. The bytes 50
// 4b give 0x4b50.
std::uint16_t read_le16(const char* at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t read_le32(const char* at) {
    return static_cast<std::uint32_t>(read_le16(at)) | (static_cast<std::uint32_t>(read_le16(at + 2)) << 16);
}

std::uint64_t read_le64(const char* at) {
    return static_cast<std::uint64_t>(read_le32(at)) | (static_cast<std::uint64_t>(read_le32(at + 4)) << 32);
}

std::optional<LocalHeader> read_local_header(std::string_view fixed) {
    if (fixed.size() < local_header_size || read_le32(fixed.data()) != local_header_signature) return std::nullopt;
    const char* at = fixed.data();
    LocalHeader header;
    header.fields.flags = read_le16(at + 6);
    header.fields.method = read_le16(at + 8);
    header.fields.crc = read_le32(at + 14);
    header.fields.packed_size = read_le32(at + 18);
    header.fields.size = read_le32(at + 22);
    header.name_length = read_le16(at + 26);
    header.extra_length = read_le16(at + 28);
    return header;
}

std::optional<std::string_view> find_extra_block(std::string_view extra, std::uint16_t id) {
    while (extra.size() >= 4) {
        const std::uint16_t block = read_le16(extra.data());
        const std::size_t length = read_le16(extra.data() + 2);
        // The loop condition keeps this subtraction from wrapping. A block claiming more than is
        // left ends the search, even if its id matches.
        if (length > extra.size() - 4) return std::nullopt;
        if (block == id) return extra.substr(4, length);
        extra.remove_prefix(4 + length);
    }
    return std::nullopt;
}

void read_local_zip64(MemberFields& fields, std::string_view extra) {
    const bool size_there = fields.size == zip64_marker;
    const bool packed_there = fields.packed_size == zip64_marker;
    if (!size_there && !packed_there) return;
    const std::optional<std::string_view> block = find_extra_block(extra, zip64_block);
    if (!block) return;
    // A local header's block holds both sizes; some writers give only those that say so.
    if (block->size() >= 16) {
        fields.size = read_le64(block->data());
        fields.packed_size = read_le64(block->data() + 8);
        return;
    }
    // In the short form the unpacked size comes first, if marked; a lone marked packed_size stands
    // at the block's start.
    std::string_view rest = *block;
    if (size_there && rest.size() >= 8) {
        fields.size = read_le64(rest.data());
        rest.remove_prefix(8);
    }
    if (packed_there && rest.size() >= 8) fields.packed_size = read_le64(rest.data());
}
