#include "store/names.h"

#include "platform/ascii_text.h"
#include "platform/launcher_error.h"
#include "platform/text_encoding.h"
#include "store/partial_copy.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The refusals a marker and a tag share: what a typed name most often carries by mistake.
std::string edge_problem(std::string_view name) {
    if (!name.empty() && (is_blank(name.front()) || is_blank(name.back()))) return "begins or ends with a blank";
    for (char c : name) {
        if (is_control(c)) return "holds a control character";
    }
    return {};
}

[[noreturn]] void refuse(std::string_view what, std::string_view name, std::string_view reason) {
    throw LauncherError(std::string("check ") + std::string(what), name, reason);
}

// An entry named as its drop-down's sentinel could never be chosen there.
void refuse_sentinel(std::string_view what, std::string_view name, std::string_view sentinel) {
    if (name == sentinel) refuse(what, name, "is the name of the new-entry choice");
}

// Start-up takes an entry named as the launcher's own unfinished work for a leftover.
void refuse_internal_form(std::string_view what, std::string_view name) {
    if (has_launcher_internal_form(name)) refuse(what, name, "ends as the launcher's own unfinished copies do");
}

// Names that never go into a marker: the plain-name rule and the typing slips alone.
void require_plain_without_slips(std::string_view what, std::string_view name) {
    require_plain_name(what, name);
    if (std::string problem = edge_problem(name); !problem.empty()) refuse(what, name, problem);
}

}  // namespace

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A NUL would silently cut the name short at the file system.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

void require_plain_name(std::string_view what, std::string_view name) {
    if (!is_plain_name(name))
        refuse(what, name, "not a plain name (empty, \".\", \"..\", or holds \"/\", \"\\\" or \":\")");
}

std::string marker_name_problem(std::string_view name) {
    if (std::string problem = edge_problem(name); !problem.empty()) return problem;
    if (name.find("%%") != std::string_view::npos) return "holds \"%%\", which a marker reads back as \"%\"";
    if (!is_valid_utf8(name)) return "is not valid UTF-8";
    if (!survives_platform_encoding(name)) return "cannot be written in the system's code page";
    return {};
}

void require_entry_name(std::string_view what, std::string_view name) {
    require_plain_name(what, name);
    if (std::string problem = marker_name_problem(name); !problem.empty()) refuse(what, name, problem);
}

void require_new_entry_name(std::string_view what, std::string_view name, std::string_view sentinel) {
    require_entry_name(what, name);
    refuse_sentinel(what, name, sentinel);
    refuse_internal_form(what, name);
}

void require_version_name(std::string_view name) { require_plain_without_slips("version name", name); }

void require_installable_version_name(std::string_view name) {
    require_version_name(name);
    refuse_sentinel("version name", name, new_version_sentinel);
    refuse_internal_form("version name", name);
}

void require_release_tag(std::string_view tag) { require_plain_without_slips("release tag", tag); }

std::string listed_name_text(std::string_view name) {
    std::string text;
    while (!name.empty()) {
        const std::size_t length = utf8_sequence_length(name);
        if (name.front() == '\\') {
            text += "\\\\";
        } else if (length > 0) {
            text += name.substr(0, length);
        } else {
            text += "\\x" + hex_digits(static_cast<unsigned char>(name.front()));
        }
        name.remove_prefix(length > 0 ? length : 1);
    }
    return text;
}

std::string name_of_listed_text(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("\\\\")) {
            name += '\\';
            ++i;
        } else if (rest.starts_with("\\x") && hex_byte_value(rest.substr(2)) >= 0) {
            name += static_cast<char>(hex_byte_value(rest.substr(2)));
            i += 3;
        } else {
            name += text[i];
        }
    }
    return name;
}
