/*
 * Turns the raw bytes of a member's name into UTF-8 text. The sources are tried from the most
 * explicit to the least: the record's own flag, a Unicode path block that matches the raw name,
 * the bytes themselves if they form valid UTF-8, and last code page 437, which gives every byte a
 * meaning and so cannot fail.
 */
#include "archive/member_name.h"

#include <optional>

#include "archive/zip_records.h"
#include "platform/crc32.h"

namespace {

constexpr std::uint16_t utf8_names_flag = 0x0800;
constexpr std::uint16_t unicode_path_block = 0x7075;

// Code page 437's upper half; its lower half is ASCII.
constexpr char32_t cp437_upper_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        // These bounds apply to the second byte only, where some leads allow a narrower range. E0
        // 80 80 is refused because 80 is below A0: it would be an overlong form. ED stops at 9F to
        // keep surrogates out, and F4 at 8F to stay within U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Checked before the loop, so a sequence cut off by the end of the text is refused without
        // reading past it.
        if (text.size() - at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
        }
        at += length;
    }
    return true;
}

// Writes at most three bytes, enough for code points up to U+FFFF and so for the whole code page
// table. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The block holds its version (1), the CRC-32 of the name it stands in for, and the name: one
// made for other bytes (the name was changed by a tool that knew no such block) is stale.
std::optional<std::string_view> unicode_path(std::string_view raw, std::string_view extra) {
    const std::optional<std::string_view> block = find_extra_block(extra, unicode_path_block);
    // The length test must come before the version byte and the checksum are read, as they take up
    // the first 5 bytes.
    if (!block || block->size() < 5 || (*block)[0] != 1) return std::nullopt;
    if (read_le32(block->data() + 1) != add_to_crc32(0, raw.data(), raw.size())) return std::nullopt;
    const std::string_view name = block->substr(5);
    if (!is_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

std::string decode_member_name(std::string_view raw, std::uint16_t flags, std::string_view extra) {
    if ((flags & utf8_names_flag) != 0) return std::string(raw);
    if (const std::optional<std::string_view> name = unicode_path(raw, extra)) return std::string(*name);
    // Must come before the code page: a name in unflagged UTF-8 would otherwise have each byte of
    // its accented letters turned into a character of its own. Plain ASCII reads the same either
    // way.
    if (is_utf8(raw)) return std::string(raw);
    std::string name;
    name.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // Byte 0x82 is entry 2 of the table, U+00E9.
        append_utf8(name, byte < 0x80 ? char32_t(byte) : cp437_upper_half[byte - 0x80]);
    }
    return name;
}
