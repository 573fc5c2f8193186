/*
 * Converts between UTF-8 and the platform's encoding and checks UTF-8 by hand. On Windows each
 * conversion goes through UTF-16, as the system offers no direct way between two code pages;
 * elsewhere the text passes through unchanged. The UTF-8 checks build on one another:
 * is_valid_utf8 steps by utf8_sequence_length, which adds the surrogate rule to
 * decode_utf8_sequence.
 */
#include "platform/text_encoding.h"

#ifdef _WIN32
#include <windows.h>

namespace {

std::string convert(const std::string& text, UINT from_page, UINT to_page) {
    if (text.empty()) return text;
    // Each conversion is called twice, first without a buffer to learn the length, then to fill
    // one. The explicit sizes keep a terminator out of the result. With no flags set, malformed
    // input is replaced instead of refused, unlike in to_wide.
    int wide_length = MultiByteToWideChar(from_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(from_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), wide_length);
    // Characters the target page cannot hold become its default character ("?").
    int length = WideCharToMultiByte(to_page, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(to_page, 0, wide.data(), wide_length, result.data(), length, nullptr, nullptr);
    return result;
}

// `bytes` of code page `page` as UTF-16, or nothing when they are not valid in it.
bool to_wide(std::string_view bytes, UINT page, std::wstring& wide) {
    wide.clear();
    if (bytes.empty()) return true;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    return MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length) == length;
}

}  // namespace

std::string to_platform_encoding(const std::string& utf8) { return convert(utf8, CP_UTF8, CP_ACP); }
std::string from_platform_encoding(const std::string& bytes) { return convert(bytes, CP_ACP, CP_UTF8); }

bool survives_platform_encoding(std::string_view utf8) {
    std::wstring wide;
    if (!to_wide(utf8, CP_UTF8, wide)) return false;
    // With UTF-8 as the ANSI code page, valid text survives by definition, and the call below
    // would fail, because that code page accepts neither the best-fit flag nor the used-default
    // result.
    if (wide.empty() || GetACP() == CP_UTF8) return true;
    const int wide_length = static_cast<int>(wide.size());
    BOOL used_default = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, nullptr, 0, nullptr, &used_default);
    if (length <= 0 || used_default) return false;
    std::string ansi(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, ansi.data(), length, nullptr,
                        &used_default);
    // Converting back catches what the flags miss, such as a code page that has no best-fit
    // table of its own but still maps two characters onto one byte.
    std::wstring back;
    return !used_default && to_wide(ansi, CP_ACP, back) && back == wide;
}

#else

std::string to_platform_encoding(const std::string& utf8) { return utf8; }
std::string from_platform_encoding(const std::string& bytes) { return bytes; }

bool survives_platform_encoding(std::string_view) { return true; }

#endif

char32_t decode_utf8_sequence(std::string_view text, std::size_t& length) {
    length = 0;
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t size = 0;
    char32_t code_point = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code_point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (text.size() < size) return 0;
    for (std::size_t k = 1; k < size; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 * 64 + 0x29 gives 233,
        // U+00E9.
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // Catches overlong forms the lead byte does not reveal: E0 80 80 decodes to 0, below 0x800.
    // The upper bound stops F4 90 80 80, which would be 0x110000.
    const char32_t smallest = size == 2 ? 0x80 : size == 3 ? 0x800 : 0x10000;
    if (code_point < smallest || code_point > 0x10FFFF) return 0;
    length = size;
    return code_point;
}

std::size_t utf8_sequence_length(std::string_view text) {
    std::size_t length = 0;
    const char32_t code_point = decode_utf8_sequence(text, length);
    // ED A0 80 decodes to U+D800 with length 3, and becomes 0 here.
    return code_point >= 0xD800 && code_point <= 0xDFFF ? 0 : length;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}
