/*
 * Trims, compares and escapes text byte by byte without consulting the locale, so the case
 * functions leave bytes above 0x7F alone. hex_digits writes the digits for both escaping
 * functions, and hex_byte_value reads them back for percent_unescaped. trim returns a view into
 * its argument, which must outlive it.
 */
#include "platform/ascii_text.h"

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trim(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = lower_ascii(c);
    return lower;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
    }
    return true;
}

std::string printable_text(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (char c : text) {
        // As a signed char, a byte above 0x7F would be negative, pass the test for less than 0x20
        // and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            printable += "\\x" + hex_digits(byte);
        } else {
            printable += c;
        }
    }
    return printable;
}

std::string hex_digits(unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0x0f]};
}

int hex_byte_value(std::string_view text) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() < 2 || digit(text[0]) < 0 || digit(text[1]) < 0) return -1;
    return digit(text[0]) * 16 + digit(text[1]);
}

std::string percent_escaped(std::string_view text, bool (*escaped)(unsigned char byte)) {
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The way back restores the text only if `escaped` also holds for '%': a literal "%41"
        // left as it is would come back as "A".
        result += escaped(byte) ? "%" + hex_digits(byte) : std::string(1, c);
    }
    return result;
}

std::string percent_unescaped(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // At a final '%', i + 1 equals the size, so substr gives an empty view and the '%' is
        // kept.
        if (text[i] == '%' && hex_byte_value(text.substr(i + 1)) >= 0) {
            result += static_cast<char>(hex_byte_value(text.substr(i + 1)));
            // Together with the loop's own step this passes the whole escape, so decoded bytes are
            // not decoded again: "%2541" gives "%41".
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}
