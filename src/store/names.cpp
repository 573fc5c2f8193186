#include "store/names.h"

#include "platform/launcher_error.h"
#include "platform/text_encoding.h"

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
    if (name == sentinel) refuse(what, name, "is the name of the new-entry choice");
}

void require_release_tag(std::string_view tag) {
    require_plain_name("release tag", tag);
    if (std::string problem = edge_problem(tag); !problem.empty()) refuse("release tag", tag, problem);
}
