/*
 * Converts paths to UTF-8 text and back. On Windows path_text joins surrogate pairs into code
 * points and writes these as bytes, while path_from_text decodes the bytes and splits code points
 * into UTF-16 units again, each through a helper that appends one code point. Elsewhere the bytes
 * are just carried between char and char8_t strings.
 */
#include "platform/path_text.h"

#include "platform/text_encoding.h"

#ifdef _WIN32

namespace {

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Surrogates are not refused: a lone 0xD800 takes the three-byte branch and becomes ED A0 80.
void append_code_point(std::string& text, char32_t code_point) {
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code_point >> 18));
        text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

void append_unit(std::wstring& wide, char32_t code_point) {
    if (code_point < 0x10000) {
        wide += static_cast<wchar_t>(code_point);
    } else {
        // Leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, which gives 0xD83D and
        // 0xDE00.
        code_point -= 0x10000;
        wide += static_cast<wchar_t>(0xD800 | (code_point >> 10));
        wide += static_cast<wchar_t>(0xDC00 | (code_point & 0x3FF));
    }
}

}  // namespace

// Windows names are UTF-16 that need not be well-formed: a lone surrogate is written as the
// three bytes UTF-8 would give it (the "WTF-8" form), so that every name has a text and comes back
// from it exactly. The standard conversion would throw on such a name.
std::string path_text(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    std::string text;
    text.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t code_point = wide[i];
        // Joins a high unit only with a low one right after it: 0xD83D 0xDE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. The extra ++i then skips the low unit, which would otherwise
        // be written a second time.
        if (is_high_surrogate(wide[i]) && i + 1 < wide.size() && is_low_surrogate(wide[i + 1])) {
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        append_code_point(text, code_point);
    }
    return text;
}

std::filesystem::path path_from_text(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t length = 0;
        const char32_t code_point = decode_utf8_sequence(rest, length);
        append_unit(wide, length > 0 ? code_point : 0xFFFD);
        // Where nothing was decoded, one byte is still consumed, or the loop would never end.
        rest.remove_prefix(length > 0 ? length : 1);
    }
    return std::filesystem::path(wide);
}

#else

std::string path_text(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_text(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

#endif
