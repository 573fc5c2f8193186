/*
 * Joins the release base, taken as it stands, to fixed path parts around a tag encoded byte by
 * byte.
 */
#include "install/release_address.h"

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string release_address(std::string_view release_base, std::string_view tag) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string address(release_base);
    address += "/releases/download/";
    // Unsigned, so that 0xC3 shifts to index 12 and yields "%C3" rather than a negative index.
    for (unsigned char c : tag) {
        if (is_unreserved(c)) {
            address += static_cast<char>(c);
        } else {
            address += '%';
            address += hex_digits[c >> 4];
            address += hex_digits[c & 0x0F];
        }
    }
    address += "/file.zip";
    return address;
}
