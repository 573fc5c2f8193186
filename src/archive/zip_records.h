#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The records of a ZIP archive that an unpacking reads: local headers, directory entries, the end
// of the directory and its zip64 forms, each a signature and little-endian fields at fixed places.

inline constexpr std::uint32_t local_header_signature = 0x04034b50;
inline constexpr std::uint32_t directory_entry_signature = 0x02014b50;
inline constexpr std::uint32_t directory_end_signature = 0x06054b50;
inline constexpr std::uint32_t zip64_directory_end_signature = 0x06064b50;
inline constexpr std::uint32_t zip64_locator_signature = 0x07064b50;

inline constexpr std::size_t local_header_size = 30;  // before the name and the extra field
inline constexpr std::size_t directory_entry_size = 46;
inline constexpr std::size_t directory_end_size = 22;
inline constexpr std::size_t zip64_locator_size = 20;
inline constexpr std::size_t zip64_directory_end_size = 56;

// A 32-bit field of this value (16-bit for counts) says "see the zip64 extra field".
inline constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;

inline constexpr std::uint16_t method_stored = 0;
inline constexpr std::uint16_t method_deflated = 8;

std::uint16_t read_le16(const char* at);
std::uint32_t read_le32(const char* at);
std::uint64_t read_le64(const char* at);

// What a local header and a directory entry both say of a member.
struct MemberFields {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t size = 0;

    bool encrypted() const { return (flags & 0x0001) != 0; }
    // The checksum and sizes follow the data instead of standing in the local header.
    bool has_data_descriptor() const { return (flags & 0x0008) != 0; }
    bool operator==(const MemberFields&) const = default;
};

// The fixed part of a local header, from `fixed` (local_header_size bytes); empty when it does not
// begin with a local header's signature. Sizes of zip64_marker still need read_local_zip64.
struct LocalHeader {
    MemberFields fields;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;

    // The header's length with its name and extra field: where the member's data starts.
    std::uint64_t length() const { return local_header_size + name_length + extra_length; }
};
std::optional<LocalHeader> read_local_header(std::string_view fixed);

// The data of the extra field block `id` in `extra`, if it has one.
std::optional<std::string_view> find_extra_block(std::string_view extra, std::uint16_t id);

// Replaces the sizes of `fields` that say zip64_marker by those of the zip64 block of a local
// header's `extra` (both sizes, or those that say so); keeps them where the block is missing.
void read_local_zip64(MemberFields& fields, std::string_view extra);
