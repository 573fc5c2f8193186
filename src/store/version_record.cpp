#include "store/version_record.h"

#include <charconv>
#include <string_view>

#include "platform/ascii_text.h"
#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "store/folder_ops.h"
#include "store/whole_file.h"

namespace fs = std::filesystem;

// The format, one field or member to a line, each text escaped so that no name can break a line
// or a field: the first line names the format, a count of members comes before them and "end"
// after them, so a record cut short or edited by hand reads as damaged, never as a smaller one.
//   quillmere-version-record 1
//   tag v2.14
//   folder <device> <file>
//   archive-size 123456
//   etag "abc"
//   last-modified Tue,%2001%20Jan%202027%2000:00:00%20GMT
//   members 2
//   member <size> <crc32 hex> <mode octal> <offset> <packed size> <method> <modified ns> <path>
//   end
namespace {

constexpr std::string_view format_line = "quillmere-version-record 1";
// A record of a few thousand members is some hundred kilobytes; this only bounds a garbled one.
constexpr std::size_t largest_member_count = 10'000'000;

bool needs_escape(unsigned char c) { return c <= 0x20 || c == 0x7f || c == '%'; }

std::string escaped(std::string_view text) { return percent_escaped(text, needs_escape); }

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (needs_escape(byte) && byte != '%') return std::nullopt;
        if (byte != '%') {
            out += text[at];
            continue;
        }
        // Unlike percent_unescaped, a "%" that escapes nothing is damage here, not a byte.
        const int byte_value = hex_byte_value(text.substr(at + 1));
        if (byte_value < 0) return std::nullopt;
        out += static_cast<char>(byte_value);
        at += 2;
    }
    return out;
}

template <class Number>
std::string number_text(Number value, int base = 10) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value, base);
    return std::string(digits, written.ptr);
}

// Reads a record's lines in order; every step says whether the text still has the expected form.
class RecordReader {
  public:
    explicit RecordReader(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> line() {
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view found = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return found;
    }

    // The text after "<key> " on the next line, as it stands.
    std::optional<std::string_view> raw_field(std::string_view key) {
        const auto found = line();
        if (!found || !found->starts_with(key) || found->size() <= key.size() || (*found)[key.size()] != ' ')
            return std::nullopt;
        return found->substr(key.size() + 1);
    }

    // The escaped text after "<key> " on the next line.
    std::optional<std::string> field(std::string_view key) {
        const auto found = raw_field(key);
        if (!found) return std::nullopt;
        return unescaped(*found);
    }

    bool at_end() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// The next blank-separated word of `text`, taken off it.
std::string_view next_word(std::string_view& text) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return word;
}

template <class Number>
bool parse_number(std::string_view word, Number& value, int base = 10) {
    if (word.empty() || word.front() == '+') return false;
    const auto parsed = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return parsed.ec == std::errc() && parsed.ptr == word.data() + word.size();
}

// A path the unpacking could have written below the version folder: relative, '/'-separated, with
// no component that climbs out of it, so that a record edited by hand never leads a repair
// elsewhere.
bool is_member_path(std::string_view path) {
    if (path.empty()) return false;
    for (std::string_view rest = path; !rest.empty();) {
        const std::size_t end = rest.find('/');
        const std::string_view component = rest.substr(0, end);
        if (component.empty() || component == "." || component == ".." ||
            component.find('\\') != std::string_view::npos)
            return false;
#ifdef _WIN32
        if (component.find(':') != std::string_view::npos) return false;
#endif
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
        if (rest.empty()) return false;
    }
    return true;
}

std::optional<RecordedMember> parse_member(std::string_view line) {
    constexpr std::string_view key = "member ";
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    RecordedMember member;
    const bool numbers =
        parse_number(next_word(line), member.size) && parse_number(next_word(line), member.crc32, 16) &&
        parse_number(next_word(line), member.mode, 8) && parse_number(next_word(line), member.local_header_offset) &&
        parse_number(next_word(line), member.packed_size) && parse_number(next_word(line), member.method) &&
        parse_number(next_word(line), member.modified_ns);
    if (!numbers || line.empty()) return std::nullopt;
    auto path = unescaped(line);
    if (!path || !is_member_path(*path)) return std::nullopt;
    member.path = std::move(*path);
    return member;
}

std::optional<VersionRecord> parse_record(std::string_view text) {
    RecordReader reader(text);
    if (reader.line() != format_line) return std::nullopt;
    VersionRecord record;
    auto tag = reader.field("tag");
    auto folder = reader.raw_field("folder");
    auto archive_size = reader.field("archive-size");
    auto etag = reader.field("etag");
    auto last_modified = reader.field("last-modified");
    auto count_text = reader.field("members");
    std::size_t count = 0;
    std::string_view folder_words = folder.value_or(std::string_view());
    const bool folder_read = folder && parse_number(next_word(folder_words), record.folder_device) &&
                             parse_number(next_word(folder_words), record.folder_file) && folder_words.empty();
    if (!tag || tag->empty() || !folder_read || !archive_size || !parse_number(*archive_size, record.archive_size) ||
        !etag || !last_modified || !count_text || !parse_number(*count_text, count) || count > largest_member_count)
        return std::nullopt;
    record.tag = std::move(*tag);
    record.etag = std::move(*etag);
    record.last_modified = std::move(*last_modified);
    record.members.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const auto line = reader.line();
        if (!line) return std::nullopt;
        auto member = parse_member(*line);
        if (!member) return std::nullopt;
        record.members.push_back(std::move(*member));
    }
    if (reader.line() != "end" || !reader.at_end()) return std::nullopt;
    return record;
}

}  // namespace

fs::path recorded_member_file(const fs::path& folder, const RecordedMember& member) {
    return (folder / path_from_text(member.path)).make_preferred();
}

fs::path version_record_path(const StoreLayout& store, const std::string& name) {
    return store.versions() / path_from_text(name + ".quillmere-record");
}

void write_version_record(const fs::path& file, const VersionRecord& record) {
    // Handed on a part at a time: the text of 100,000 members would take some 10 MiB at once.
    constexpr std::size_t part_size = 64 * 1024;
    replace_whole_file_in_parts(
        file,
        [&](const WritePart& write) {
            std::string text;
            text.reserve(part_size + 4096);
            text.append(format_line).append("\n");
            text.append("tag ").append(escaped(record.tag)).append("\n");
            text.append("folder ").append(number_text(record.folder_device)).append(" ");
            text.append(number_text(record.folder_file)).append("\n");
            text.append("archive-size ").append(number_text(record.archive_size)).append("\n");
            text.append("etag ").append(escaped(record.etag)).append("\n");
            text.append("last-modified ").append(escaped(record.last_modified)).append("\n");
            text.append("members ").append(number_text(record.members.size())).append("\n");
            for (const RecordedMember& member : record.members) {
                if (text.size() >= part_size) {
                    write(text);
                    text.clear();
                }
                text.append("member ").append(number_text(member.size)).append(" ");
                text.append(number_text(member.crc32, 16)).append(" ").append(number_text(member.mode, 8)).append(" ");
                text.append(number_text(member.local_header_offset))
                    .append(" ")
                    .append(number_text(member.packed_size));
                text.append(" ").append(number_text(member.method)).append(" ").append(number_text(member.modified_ns));
                text.append(" ").append(escaped(member.path)).append("\n");
            }
            text.append("end\n");
            write(text);
        },
        "write version record");
}

std::optional<VersionRecord> read_version_record(const fs::path& file) {
    if (!entry_exists(file)) return std::nullopt;
    const std::string text = read_whole_file(file, "read version record", false);
    auto record = parse_record(text);
    if (!record) throw LauncherError("read version record", file, "the record is damaged");
    return record;
}

void move_version_record(const StoreLayout& store, const std::string& from, const std::string& to) {
    const fs::path record = version_record_path(store, from);
    if (!entry_exists(record)) return;
    rename_replacing_file(record, version_record_path(store, to));
}

void remove_version_record(const StoreLayout& store, const std::string& name) {
    const fs::path record = version_record_path(store, name);
    if (entry_exists(record)) remove_file(record);
}
