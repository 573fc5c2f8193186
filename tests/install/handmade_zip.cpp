/*
 * Builds a ZIP archive in memory in two passes over the members. The first appends local headers
 * and data and keeps, per member, the values its directory entry will state; the second writes the
 * central directory from them, followed by the end record. Offsets are taken from the archive's
 * length as it grows, so everything must be appended in file order. Real checksums and sizes are
 * computed first, then replaced by the member's overrides.
 */
#include "handmade_zip.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// What a member's central-directory entry states. The local header gets an altered copy, so the
// two can disagree.
struct Stored {
    std::uint32_t offset = 0;
    std::uint32_t crc = 0;
    std::uint32_t packed_size = 0;
    std::uint32_t size = 0;
};

// Low byte first, as ZIP wants it; bits above the lowest 16 are dropped.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first: 0x04034b50 becomes the bytes 50 4b 03 04, the "PK" mark.
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The fields a local header and a central-directory entry share, from "version needed" on.
void put_common_fields(std::string& out, const Stored& stored, std::uint32_t flags, std::size_t name_size,
                       std::size_t extra_size) {
    put16(out, 20);  // version needed: deflate
    put16(out, flags);
    put16(out, 8);     // deflated
    put16(out, 0);     // time 00:00
    // Packed as years since 1980 << 9 | month << 5 | day: 0 + 32 + 1 = 0x21.
    put16(out, 0x21);  // date 1980-01-01
    put32(out, stored.crc);
    put32(out, stored.packed_size);
    put32(out, stored.size);
    // Only the lengths go here; the caller appends the name and then the extra field, with further
    // fixed fields before them in a directory entry.
    put16(out, static_cast<std::uint32_t>(name_size));
    put16(out, static_cast<std::uint32_t>(extra_size));
}

constexpr std::uint32_t data_descriptor_flag = 0x0008;
constexpr std::uint32_t utf8_names_flag = 0x0800;

std::uint32_t flags_of(const HandmadeMember& member) {
    return (member.data_descriptor ? data_descriptor_flag : 0) | (member.utf8_names ? utf8_names_flag : 0);
}

void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace

std::string raw_deflate(const std::string& content) {
    z_stream stream{};
    // Negative window bits give a bare deflate stream with a 32 KiB window and neither zlib header
    // nor trailer.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("handmade_zip: deflateInit2 failed");
    }
    // Room for the worst case, so a single Z_FINISH call can end the stream; anything but
    // Z_STREAM_END is then a failure.
    std::string packed(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int result = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    // Freed before the result is checked, so that the throw doesn't leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("handmade_zip: deflate failed");
    return packed;
}

std::string zip64_extra_block(std::uint64_t size, std::uint64_t packed_size) {
    std::string block;
    put16(block, 0x0001);
    // Counts the two 8-byte sizes but not the 4 bytes of id and length, so the block is 20 bytes
    // in all.
    put16(block, 16);
    put64(block, size);
    put64(block, packed_size);
    return block;
}

// The length includes the 4-byte block header: 10 gives a length field of 6 and six 'x', 4 gives
// an empty block.
std::string unknown_extra_block(std::size_t length) {
    if (length < 4 || length > 0xFFFF) throw std::logic_error("unknown_extra_block: no such length");
    std::string block;
    put16(block, 0xCAFE);
    put16(block, static_cast<std::uint32_t>(length - 4));
    block.append(length - 4, 'x');
    return block;
}

std::string handmade_zip(const std::vector<HandmadeMember>& members) {
    std::string archive;
    std::vector<Stored> stored(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const HandmadeMember& member = members[i];
        // Writes nothing and takes over the earlier member's values, including an offset already
        // shifted. Name, flags and mode in the directory still come from this member.
        if (member.data_of) {
            if (*member.data_of >= i) throw std::logic_error("handmade_zip: data_of names a later member");
            stored[i] = stored[*member.data_of];
            continue;
        }
        const std::string packed = member.packed.value_or(raw_deflate(member.content));
        const auto real_crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(member.content.data()), static_cast<uInt>(member.content.size())));
        stored[i] = {.offset = static_cast<std::uint32_t>(archive.size()),
                     .crc = member.declared_crc.value_or(real_crc),
                     .packed_size = static_cast<std::uint32_t>(packed.size()),
                     .size = member.declared_size.value_or(static_cast<std::uint32_t>(member.content.size()))};
        // Applied last, so a stated size wins over a declared one.
        stored[i].packed_size = member.stated_packed_size.value_or(stored[i].packed_size);
        stored[i].size = member.stated_size.value_or(stored[i].size);
        // The local overrides follow the zeroing, so they take effect even with a data descriptor.
        Stored local = stored[i];
        if (member.data_descriptor) local = {.offset = local.offset, .crc = 0, .packed_size = 0, .size = 0};
        local.crc = member.local_crc.value_or(local.crc);
        local.size = member.local_size.value_or(local.size);
        local.packed_size = member.local_packed_size.value_or(local.packed_size);
        const std::string local_name = member.local_name.value_or(member.name);
        put32(archive, 0x04034b50);
        put_common_fields(archive, local, flags_of(member), local_name.size(), member.local_extra.size());
        archive += local_name;
        archive += member.local_extra;
        archive += packed;
        // Filled from `stored`, since `local` may hold zeros by now.
        if (member.data_descriptor) {
            put32(archive, 0x08074b50);
            put32(archive, member.descriptor_crc.value_or(stored[i].crc));
            put32(archive, stored[i].packed_size);
            put32(archive, member.descriptor_size.value_or(stored[i].size));
        }
        // Shifted only after the local header is written where it belongs; just the directory
        // offset is wrong.
        stored[i].offset += member.offset_shift;
    }
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    std::size_t listed = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].unlisted) continue;
        ++listed;
        put32(archive, 0x02014b50);
        // The high byte 3 means Unix and makes readers take the mode from the upper half of the
        // external attributes below.
        put16(archive, (3 << 8) | 20);  // made on Unix
        put_common_fields(archive, stored[i], flags_of(members[i]), members[i].name.size(),
                          members[i].directory_extra.size());
        put16(archive, 0);  // no comment
        put16(archive, 0);  // disk 0
        put16(archive, 0);  // no internal attributes
        // 0100644 is 0x81A4, stored as 0x81A40000.
        put32(archive, members[i].unix_mode << 16);
        put32(archive, stored[i].offset);
        archive += members[i].name;
        archive += members[i].directory_extra;
    }
    const auto directory_size = static_cast<std::uint32_t>(archive.size() - directory_offset);
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // The count appears twice, for this disk and for the whole archive, and leaves out unlisted
    // members.
    put16(archive, static_cast<std::uint32_t>(listed));
    put16(archive, static_cast<std::uint32_t>(listed));
    put32(archive, directory_size);
    put32(archive, directory_offset);
    put16(archive, 0);
    return archive;
}
