#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text files the game's platform reads are in its default encoding: on Windows the ANSI code
// page, elsewhere UTF-8. The program itself holds UTF-8.
std::string to_platform_encoding(const std::string& utf8);
std::string from_platform_encoding(const std::string& bytes);

// Whether `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The code point of the UTF-8 sequence that begins `text`, its length (1 to 4 bytes) in
// `length`. The forms of the surrogates U+D800 to U+DFFF decode too, as a lone UTF-16 surrogate's
// stand-in; an overlong form, a code point past U+10FFFF or a byte that begins no sequence gives
// length 0, as does an empty `text`.
char32_t decode_utf8_sequence(std::string_view text, std::size_t& length);

// The length of the well-formed UTF-8 sequence that begins `text` (1 to 4 bytes, no surrogate),
// or 0 when it does not begin with one (or is empty).
std::size_t utf8_sequence_length(std::string_view text);

// Whether `utf8` comes back byte for byte from to_platform_encoding and from_platform_encoding.
// On Windows the ANSI code page must hold every character as itself: neither a best-fit
// look-alike ("Ｓ" written as "S") nor the default character ("?"), and `utf8` must be valid
// UTF-8. Elsewhere nothing is converted, so every text comes back.
bool survives_platform_encoding(std::string_view utf8);
