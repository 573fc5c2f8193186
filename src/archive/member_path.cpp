/*
 * Builds the path component by component, left to right, appending only those that carry a name.
 * It works on the text alone and looks at nothing on the disk.
 */
#include "archive/member_path.h"

#include <string>

#include "platform/ascii_text.h"
#include "platform/launcher_error.h"

namespace {

bool is_drive_prefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

std::u8string as_component(std::string_view text) {
    std::u8string component;
    component.reserve(text.size());
    for (char c : text) {
#ifdef _WIN32
        // Unsigned, because where char is signed the bytes of a UTF-8 letter are negative and
        // would pass for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::u8string_view(u8"<>:\"|?*").find(static_cast<char8_t>(c)) != std::u8string_view::npos) {
            c = '_';
        }
#endif
        // A path built from char8_t text is read as UTF-8, whatever the system's code page.
        component += static_cast<char8_t>(c);
    }
    return component;
}

}  // namespace

std::filesystem::path map_member_path(std::string_view member_name) {
    const std::string_view whole_name = member_name;
    if (is_drive_prefix(member_name)) member_name.remove_prefix(2);
    std::filesystem::path relative;
    while (!member_name.empty()) {
        const std::size_t end = member_name.find_first_of("/\\");
        const std::string_view component = member_name.substr(0, end);
        // ".." is skipped, not resolved: "a/../b" becomes a/b, not b. A name ending in a slash
        // leaves an empty rest, which ends the loop.
        member_name = end == std::string_view::npos ? std::string_view() : member_name.substr(end + 1);
        if (component.empty() || component == "." || component == "..") continue;
        try {
            relative /= std::filesystem::path(as_component(component));
        } catch (const std::filesystem::filesystem_error&) {
            // Windows names are UTF-16: bytes that are not UTF-8 have no name there.
            throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(whole_name),
                                "malformed archive: the member's name is not UTF-8");
        }
    }
    return relative;
}
