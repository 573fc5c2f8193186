#include "store/marker.h"

#include <optional>
#include <set>

#include "platform/ascii_text.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/text_encoding.h"
#include "store/launcher_identity.h"
#include "store/whole_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

#ifdef _WIN32
constexpr std::string_view line_end = "\r\n";
#else
constexpr std::string_view line_end = "\n";
#endif

// "%%" reads as one "%"; any other "%" (only in hand-edited markers) reads as itself.
std::string unescape_percent(std::string_view value) {
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        result += value[i];
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
    }
    return result;
}

// Only printable ASCII other than "%" stands as itself: no code page, line end or blank can
// change the folder's name.
bool escaped_in_folder(unsigned char byte) { return byte <= 0x20 || byte >= 0x7f || byte == '%'; }

[[noreturn]] void fail_read(const fs::path& source, int line_number, const std::string& reason) {
    throw LauncherError(FailureKind::unreadable_marker, "read marker", source,
                        "line " + std::to_string(line_number) + ": " + reason);
}

}  // namespace

std::string marker_text(std::string_view slot_name, const fs::path& launcher_folder, std::string_view launcher_id) {
    std::string text = "[Info]";
    text += line_end;
    text += "name = ";
    text += slot_name;
    text += line_end;
    if (!launcher_folder.empty()) {
        text += "launcher = ";
        text += percent_escaped(path_text(launcher_folder), escaped_in_folder);
        text += line_end;
    }
    if (!launcher_id.empty()) {
        text += "launcher_id = ";
        text += launcher_id;
        text += line_end;
    }
    text += line_end;
    return text;
}

void write_marker(const fs::path& folder, std::string_view slot_name, const fs::path& launcher_folder) {
    std::string id;
    if (!launcher_folder.empty()) {
        // Without an id the path alone names the folder, as in markers written before ids.
        try {
            id = launcher_identity(launcher_folder);
        } catch (const LauncherError&) {
        }
    }
    replace_whole_file(folder / marker_file_name, to_platform_encoding(marker_text(slot_name, launcher_folder, id)),
                       "write marker");
}

// Sections open with a line "[name]" (names compared exactly); key lines are "key = value" or
// "key: value" (keys compared without case, blanks around key and value dropped); lines starting
// with "#" or ";" are comments, blank lines are skipped. A section or key given twice fails.
// There are no inline comments: "name = a ;b" reads "a ;b". One leading UTF-8 byte order mark is
// skipped. Other keys are allowed and skipped.
SaveMarker parse_marker(std::string_view text, const fs::path& source) {
    // Editors that save "UTF-8 with BOM" put it first; it is not part of "[Info]".
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    std::set<std::string> sections;
    std::set<std::string> keys_in_section;
    std::string section;
    bool in_section = false;
    std::optional<std::string> name;
    std::string launcher_folder;
    std::string launcher_id;
    int line_number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = std::string(line.substr(1, line.size() - 2));
            if (!sections.insert(section).second)
                fail_read(source, line_number, "section [" + section + "] given twice");
            keys_in_section.clear();
            in_section = true;
            continue;
        }
        std::size_t separator = line.find_first_of("=:");
        if (separator == std::string_view::npos)
            fail_read(source, line_number, "neither a section, a key nor a comment");
        if (!in_section) fail_read(source, line_number, "key outside any section");
        std::string key = lower_ascii(trim(line.substr(0, separator)));
        if (key.empty()) fail_read(source, line_number, "empty key");
        if (!keys_in_section.insert(key).second) fail_read(source, line_number, "key \"" + key + "\" given twice");
        if (section != "Info") continue;
        const std::string_view value = trim(line.substr(separator + 1));
        if (key == "name") name = unescape_percent(value);
        if (key == "launcher") launcher_folder = percent_unescaped(value);
        if (key == "launcher_id") launcher_id = lower_ascii(value);
    }
    if (!sections.contains("Info"))
        throw LauncherError(FailureKind::unreadable_marker, "read marker", source, "no section [Info]");
    if (!name)
        throw LauncherError(FailureKind::unreadable_marker, "read marker", source,
                            "section [Info] has no key \"name\"");
    return {*name, path_from_text(launcher_folder), launcher_id};
}

std::string parse_marker_name(std::string_view text, const fs::path& source) {
    return parse_marker(text, source).slot_name;
}

SaveMarker read_marker(const fs::path& folder) {
    const fs::path marker = folder / marker_file_name;
    const std::string bytes = read_whole_file(marker, "read marker");
    // A byte order mark says the file is UTF-8, whatever the platform's own encoding.
    return parse_marker(bytes.starts_with(byte_order_mark) ? bytes : from_platform_encoding(bytes), marker);
}

std::string read_marker_name(const fs::path& folder) { return read_marker(folder).slot_name; }

fs::path other_launcher_folder(const SaveMarker& marker, const StoreLayout& store) {
    const fs::path& writer = marker.launcher_folder;
    std::error_code error;
    if (!writer.is_absolute() || !fs::is_directory(writer, error)) return {};
    // Compared as folders, not as texts: a link or another spelling of this folder is this folder.
    // A comparison that fails refuses nothing, as for a marker without the key.
    const bool writer_is_here = fs::equivalent(writer, store.launcher_folder, error);
    if (error) return {};
    if (marker.launcher_id.empty()) return writer_is_here ? fs::path() : writer;
    if (marker.launcher_id == existing_launcher_identity(store.launcher_folder)) {
        const bool copied_from_writer = !writer_is_here && existing_launcher_identity(writer) == marker.launcher_id;
        return copied_from_writer ? writer : fs::path();
    }
    return writer;
}
