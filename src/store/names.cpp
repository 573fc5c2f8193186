/*
 * Decides which names the launcher accepts for entries, versions and release tags, and turns names
 * into printable text and back. The checks are layered: small predicates yield a NameProblem, the
 * require_ functions turn the first one found into a LauncherError through refuse, and stricter
 * checks call the looser ones first, so a name is reported for its most basic fault.
 * marker_name_problem hands the reason back as text instead of throwing. listed_name_text and
 * name_of_listed_text are a separate pair, and their escapes must change together. Nothing here
 * keeps state.
 */
#include "store/names.h"

#include "platform/ascii_text.h"
#include "platform/launcher_error.h"
#include "platform/text_encoding.h"
#include "store/partial_copy.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The cast matters where char is signed: bytes of 0x80 and above, which make up every non-ASCII
// UTF-8 character, would be negative there and count as below 0x20.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Why a name is refused, for the report and, in French, for the player.
struct NameProblem {
    // Null in both texts means no problem, which is what a default-made NameProblem reports
    // through its bool conversion.
    const char* reason = nullptr;
    const char* player_reason = nullptr;
    explicit operator bool() const { return reason != nullptr; }
};

constexpr NameProblem blank_edge{"begins or ends with a blank", "il commence ou finit par un blanc"};
constexpr NameProblem control_character{"holds a control character", "il contient un caractère de contrôle"};
constexpr NameProblem not_plain{"not a plain name (empty, \".\", \"..\", or holds \"/\", \"\\\" or \":\")",
                                "un nom n'est ni vide, ni « . » ou « .. », et ne contient ni « / », ni « \\ », "
                                "ni « : »"};
constexpr NameProblem double_percent{"holds \"%%\", which a marker reads back as \"%\"", "il contient « %% »"};
constexpr NameProblem not_utf8{"is not valid UTF-8", "ses caractères ne sont pas de l'UTF-8 valide"};
constexpr NameProblem not_in_code_page{"cannot be written in the system's code page",
                                       "Windows ne sait pas écrire certains de ses caractères"};
constexpr NameProblem sentinel_name{"is the name of the new-entry choice", "c'est le nom du choix de création"};
constexpr NameProblem internal_form{"ends as the launcher's own unfinished copies do",
                                    "le launcher nomme ainsi ses copies inachevées"};

// The refusals a marker and a tag share: what a typed name most often carries by mistake.
NameProblem edge_problem(std::string_view name) {
    // An empty name passes, since it has no edge to look at; callers that must refuse it run the
    // plain-name rule first. A tab at either end is reported as a blank, one in the middle as a
    // control character, while inner spaces are allowed.
    if (!name.empty() && (is_blank(name.front()) || is_blank(name.back()))) return blank_edge;
    for (char c : name) {
        if (is_control(c)) return control_character;
    }
    return {};
}

NameProblem marker_problem(std::string_view name) {
    if (NameProblem problem = edge_problem(name)) return problem;
    if (name.find("%%") != std::string_view::npos) return double_percent;
    if (!is_valid_utf8(name)) return not_utf8;
    if (!survives_platform_encoding(name)) return not_in_code_page;
    return {};
}

// Needs a problem that is set, as its texts are used unchecked.
[[noreturn]] void refuse(std::string_view what, std::string_view name, const NameProblem& problem) {
    throw LauncherError(FailureKind::name_refused, std::string("check ") + std::string(what), name, problem.reason)
        .with_detail(problem.player_reason);
}

// An entry named as its drop-down's sentinel could never be chosen there.
void refuse_sentinel(std::string_view what, std::string_view name, std::string_view sentinel) {
    if (name == sentinel) refuse(what, name, sentinel_name);
}

// Start-up takes an entry named as the launcher's own unfinished work for a leftover.
void refuse_internal_form(std::string_view what, std::string_view name) {
    if (has_launcher_internal_form(name)) refuse(what, name, internal_form);
}

// Names that never go into a marker: the plain-name rule and the typing slips alone.
void require_plain_without_slips(std::string_view what, std::string_view name) {
    require_plain_name(what, name);
    if (NameProblem problem = edge_problem(name)) refuse(what, name, problem);
}

}  // namespace

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A NUL would silently cut the name short at the file system.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

void require_plain_name(std::string_view what, std::string_view name) {
    if (!is_plain_name(name)) refuse(what, name, not_plain);
}

// Empty text means no problem. The plain-name rule is not part of this check, so "a/b" gives empty
// text here though require_entry_name refuses it.
std::string marker_name_problem(std::string_view name) {
    const NameProblem problem = marker_problem(name);
    return problem ? problem.reason : "";
}

void require_entry_name(std::string_view what, std::string_view name) {
    require_plain_name(what, name);
    if (NameProblem problem = marker_problem(name)) refuse(what, name, problem);
}

void require_new_entry_name(std::string_view what, std::string_view name, std::string_view sentinel) {
    require_entry_name(what, name);
    refuse_sentinel(what, name, sentinel);
    refuse_internal_form(what, name);
}

// Looser than an entry name: "%%" and invalid UTF-8 pass, because marker_problem is not consulted.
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
            // Doubling keeps the text reversible: a name that really holds \x41 is written \\x41,
            // and so is not read back as the letter A.
            text += "\\\\";
        } else if (length > 0) {
            text += name.substr(0, length);
        } else {
            text += "\\x" + hex_digits(static_cast<unsigned char>(name.front()));
        }
        // An invalid byte is dropped alone, so the loop always advances and decoding resumes at
        // the very next byte.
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
            // The escape is four characters long; the loop's own increment takes the fourth.
            i += 3;
        } else {
            // A backslash that starts neither escape is kept as it stands, so malformed text is
            // not refused.
            name += text[i];
        }
    }
    return name;
}
