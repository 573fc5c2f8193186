#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One member of a hand-written archive. With `data_of` set it has no data of its own: its
// central-directory entry points at the local header of that earlier member, so the two members'
// data overlap.
struct HandmadeMember {
    std::string name;
    std::string content;
    std::optional<std::size_t> data_of = std::nullopt;
    std::optional<std::uint32_t> declared_size = std::nullopt;  // stated instead of the content's size
    std::optional<std::uint32_t> declared_crc = std::nullopt;   // stated instead of the content's CRC-32
    std::optional<std::string> packed = std::nullopt;           // written instead of the deflated content
    // What its local header says instead of what its central-directory entry says.
    std::optional<std::string> local_name = std::nullopt;
    std::optional<std::uint32_t> local_size = std::nullopt;
    std::optional<std::uint32_t> local_crc = std::nullopt;
    std::optional<std::uint32_t> local_packed_size = std::nullopt;
    std::string local_extra = {};  // an extra field in the local header only
    // The checksum and sizes follow the data (general flag bit 3); the local header has zeros.
    bool data_descriptor = false;
    // What its data descriptor says instead of what its central-directory entry says.
    std::optional<std::uint32_t> descriptor_crc = std::nullopt;
    std::optional<std::uint32_t> descriptor_size = std::nullopt;
    // Its central-directory entry points this many bytes past its local header.
    std::uint32_t offset_shift = 0;
    // Its local header and data are there, but the central directory does not list it.
    bool unlisted = false;
    // General flag bit 11, names in UTF-8; without it the name's bytes are code page 437.
    bool utf8_names = true;
    // The 32-bit sizes both records state instead of the real ones (0xFFFFFFFF: see the zip64
    // block of `local_extra` and `directory_extra`).
    std::optional<std::uint32_t> stated_packed_size = std::nullopt;
    std::optional<std::uint32_t> stated_size = std::nullopt;
    std::string directory_extra = {};   // an extra field in the central-directory entry only
    std::uint32_t unix_mode = 0100644;  // as the central-directory entry records it: a plain file, rw-r--r--
};

// A zip64 extra block holding `size` and then `packed_size`, as a local header has it.
std::string zip64_extra_block(std::uint64_t size, std::uint64_t packed_size);

// `content` deflated as ZIP members hold it (no zlib header).
std::string raw_deflate(const std::string& content);

// One extra-field block of `length` bytes in all (at least 4), of an id no reader knows.
std::string unknown_extra_block(std::size_t length);

// The bytes of a ZIP archive of `members`, each deflated, written field by field: archives that
// libzip would never write (overlapping members, wrong sizes or checksums).
std::string handmade_zip(const std::vector<HandmadeMember>& members);
