#pragma once

#include <string>
#include <string_view>

// Text files the game's platform reads are in its default encoding: on Windows the ANSI code
// page, elsewhere UTF-8. The program itself holds UTF-8.
std::string to_platform_encoding(const std::string& utf8);
std::string from_platform_encoding(const std::string& bytes);

// Whether `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Whether `utf8` comes back byte for byte from to_platform_encoding and from_platform_encoding.
// On Windows the ANSI code page must hold every character as itself: neither a best-fit
// look-alike ("Ｓ" written as "S") nor the default character ("?"), and `utf8` must be valid
// UTF-8. Elsewhere nothing is converted, so every text comes back.
bool survives_platform_encoding(std::string_view utf8);
