#pragma once

#include <string>
#include <string_view>

// Byte-wise text rules for the launcher's own formats (marker lines, HTTP headers, file name
// endings), where only ASCII letters and blanks have a meaning and the locale must not count.

// `text` without the leading and trailing characters found in `characters` (blank and tab by default).
std::string_view trim(std::string_view text, std::string_view characters = " \t");

// `text` with A-Z turned into a-z; every other byte as it is.
std::string lower_ascii(std::string_view text);

// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// `text` with every control character (U+0000 to U+001F, U+007F) written as "\xNN", so that it
// prints as one line.
std::string printable_text(std::string_view text);

// `byte` as two upper-case hex digits ("0A"), for the escapes of the launcher's texts.
std::string hex_digits(unsigned char byte);

// The byte that two hex digits of either case at the start of `text` stand for, or -1 when
// `text` does not start with two.
int hex_byte_value(std::string_view text);

// `text` with each byte for which `escaped` holds written as "%" and two hex digits, and the way
// back: a "%" followed by two hex digits of either case stands for that byte, any other "%" (in a
// hand-edited file) for itself. For the launcher's own files, where a byte may not stand as itself.
std::string percent_escaped(std::string_view text, bool (*escaped)(unsigned char byte));
std::string percent_unescaped(std::string_view text);
