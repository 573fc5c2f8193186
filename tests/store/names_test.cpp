#include <gtest/gtest.h>

#include <cstring>

#include "platform/launcher_error.h"
#include "platform/text_encoding.h"
#include "store/marker.h"
#include "store/names.h"
#include "support/launcher_error_text.h"

namespace {

// A row's label as a test name: every character but a letter or digit becomes "_".
const auto row_name = [](const auto& info) {
    std::string label = info.param.label;
    // Labels must stay distinct within a table after this replacement, as GoogleTest rejects
    // duplicate test names: "dot dot" and "dot-dot" would both become dot_dot. The cast is needed
    // because isalnum is undefined for a negative char.
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
};

struct NameCase {
    const char* label;
    std::string name;
    bool plain;
};

// "a..b" passes because its dots are not the whole name, unlike "." and "..". The NUL row gives
// the length 3, since a bare literal would end at "a" and become a valid name.
const NameCase name_cases[] = {
    {"sentinel text", "Nouvelle version", true},
    {"release tag", "v2.14", true},
    {"blanks kept as typed", " Run 2 ", true},
    {"accents", "sauvé", true},
    {"dots inside", "a..b", true},
    {"empty", "", false},
    {"dot", ".", false},
    {"dot dot", "..", false},
    {"slash between letters", "a/b", false},
    {"backslash between letters", "a\\b", false},
    {"drive letter", "C:evil", false},
    {"climbing out", "../saves", false},
    {"NUL inside", std::string("a\0b", 3), false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; without it a failure would dump the raw bytes of the row.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class PlainNames : public testing::TestWithParam<NameCase> {};

TEST_P(PlainNames, AcceptsOnlyPlainNames) {
    const NameCase& c = GetParam();
    EXPECT_EQ(is_plain_name(c.name), c.plain);
    if (c.plain) {
        EXPECT_NO_THROW(require_plain_name("slot name", c.name));
    } else {
        EXPECT_THROW(require_plain_name("slot name", c.name), LauncherError);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlainNames, testing::ValuesIn(name_cases), row_name);

// Names as the launcher writes them into a marker. `problem` is the reason a refusal gives; ""
// for a name that reads back byte for byte.
struct MarkerNameCase {
    const char* label;
    std::string name;
    const char* problem;
};

// A blank at either end is reported ahead of a control character: "\tSave" gets the blank reason,
// "a\tb" the control one. A \x escape takes in all hex digits that follow, so a row with a letter
// from a to f right after one needs its literal split.
const MarkerNameCase marker_name_cases[] = {
    {"inner blanks", "Save 1 of 3", ""},
    {"accents", "sauv\xC3\xA9 \xC3\xA0 No\xC3\xABl", ""},
    {"one percent sign", "100% done", ""},
    {"brackets and equals", "[x] = y", ""},
    {"sentinel of the other list", "Nouvelle version", ""},
    {"trailing blank", "Save 1 ", "begins or ends with a blank"},
    {"leading blank", " Save 1", "begins or ends with a blank"},
    {"leading tab", "\tSave", "begins or ends with a blank"},
    {"trailing tab", "Save\t", "begins or ends with a blank"},
    {"only a blank", " ", "begins or ends with a blank"},
    {"line end and a section", "victim\n[x]", "holds a control character"},
    {"carriage return", "a\rb", "holds a control character"},
    {"inner tab", "a\tb", "holds a control character"},
    {"NUL", std::string("a\0b", 3), "holds a control character"},
    {"escape", "a\x1b[31mb", "holds a control character"},
    {"unit separator", "a\x1f", "holds a control character"},
    {"DEL", "a\x7f", "holds a control character"},
    {"double percent", "a%%b", "holds \"%%\""},
    {"cut UTF-8", "sauv\xC3", "is not valid UTF-8"},
    {"Latin-1 byte", "caf\xE9", "is not valid UTF-8"},
    {"overlong slash", "a\xC0\xAF", "is not valid UTF-8"},
    {"UTF-16 surrogate", "a\xED\xA0\x80", "is not valid UTF-8"},
};

void PrintTo(const MarkerNameCase& c, std::ostream* out) { *out << c.label; }

class MarkerNames : public testing::TestWithParam<MarkerNameCase> {};

TEST_P(MarkerNames, OnlyNamesThatReadBackArePassed) {
    const MarkerNameCase& c = GetParam();
    // Only the start is compared, so a reason may go on after the expected words. With an empty
    // problem both sides are empty, and acceptance is settled by the round trip below.
    EXPECT_EQ(marker_name_problem(c.name).substr(0, std::strlen(c.problem)), c.problem);
    const std::string failure = launcher_error_of([&] { require_entry_name("slot name", c.name); });
    if (*c.problem == '\0') {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(parse_marker_name(marker_text(c.name), "test.ini"), c.name);
    } else if (is_plain_name(c.name)) {
        EXPECT_EQ(failure.find("check slot name \""), 0u) << failure;
        EXPECT_NE(failure.find(c.problem), std::string::npos) << failure;
        EXPECT_EQ(failure.find_first_of("\r\n"), std::string::npos) << "the report is one line: " << failure;
    } else {
        // The plain rule comes first: "a\0b" has a control character as its marker problem, yet
        // require_entry_name refuses it as not plain.
        EXPECT_NE(failure.find("not a plain name"), std::string::npos) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MarkerNames, testing::ValuesIn(marker_name_cases), row_name);

// The line feed, byte 0x0A, becomes the four characters \x0A, which keeps the report on one line.
// This test runs in suite MarkerNames and the table in Table/MarkerNames, so a filter for both
// needs a leading wildcard.
TEST(MarkerNames, ALineEndShowsEscapedInTheRefusal) {
    EXPECT_EQ(launcher_error_of([] { require_entry_name("slot name", "victim\n[x]"); }),
              "check slot name \"victim\\x0A[x]\": holds a control character");
}

// Only the sentinel passed in is refused, so "Nouvelle version" is fine as a slot name. The entry
// rules still apply at creation, as "Save 1 " shows, and require_entry_name lets an existing
// "Nouvelle save" through.
TEST(NewEntryNames, TheirOwnSentinelIsRefusedOnlyAtCreation) {
    EXPECT_EQ(launcher_error_of([] { require_new_entry_name("slot name", "Nouvelle save", new_save_sentinel); }),
              "check slot name \"Nouvelle save\": is the name of the new-entry choice");
    EXPECT_NE(launcher_error_of([] {
                  require_new_entry_name("version name", "Nouvelle version", new_version_sentinel);
              }).find("new-entry choice"),
              std::string::npos);
    EXPECT_EQ(launcher_error_of([] { require_new_entry_name("slot name", "Nouvelle version", new_save_sentinel); }),
              "");
    EXPECT_NE(launcher_error_of([] { require_new_entry_name("slot name", "Save 1 ", new_save_sentinel); }), "");
    EXPECT_EQ(launcher_error_of([] { require_entry_name("slot name", "Nouvelle save"); }), "");
}

// A version name never goes into a marker: what only a marker could not hold is no reason to
// refuse it. `problem`: the reason a refusal gives, "" for a name that is taken.
struct VersionNameCase {
    const char* label;
    std::string name;
    const char* problem;
};

// "50%%" and "caf\xE9" pass here, though the marker table refuses a double percent and invalid
// UTF-8.
const VersionNameCase version_name_cases[] = {
    {"release tag", "v2.14", ""},
    {"double percent", "50%%", ""},
    {"outside any code page", "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96 \xE2\x98\x83", ""},
    {"not UTF-8", "caf\xE9", ""},
    {"inner blanks", "beta 2", ""},
    {"trailing blank", "v2.14 ", "begins or ends with a blank"},
    {"leading tab", "\tv2", "begins or ends with a blank"},
    {"line end", "v2\n14", "holds a control character"},
    {"DEL", "v2\x7f", "holds a control character"},
    {"climbing out", "../v2", "not a plain name"},
    {"empty", "", "not a plain name"},
};

void PrintTo(const VersionNameCase& c, std::ostream* out) { *out << c.label; }

class VersionNames : public testing::TestWithParam<VersionNameCase> {};

TEST_P(VersionNames, OnlyThePlainNameRuleAndTypingSlips) {
    const VersionNameCase& c = GetParam();
    const std::string failure = launcher_error_of([&] { require_version_name(c.name); });
    const std::string installing = launcher_error_of([&] { require_installable_version_name(c.name); });
    if (*c.problem == '\0') {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(installing, "");
    } else {
        EXPECT_EQ(failure.find("check version name"), 0u) << failure;
        EXPECT_NE(failure.find(c.problem), std::string::npos) << failure;
        // The texts must be identical, so the install check may add its refusal of the sentinel
        // but not reword what the version check reports.
        EXPECT_EQ(installing, failure);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VersionNames, testing::ValuesIn(version_name_cases), row_name);

TEST(VersionNames, TheSentinelIsRefusedOnlyAsANewVersion) {
    EXPECT_EQ(launcher_error_of([] { require_version_name("Nouvelle version"); }), "");
    EXPECT_EQ(launcher_error_of([] { require_installable_version_name("Nouvelle version"); }),
              "check version name \"Nouvelle version\": is the name of the new-entry choice");
}

// A drop-down shows every name as text and maps that text back to the very name: `shown` is
// what it shows.
struct ListedNameCase {
    const char* label;
    std::string name;
    std::string shown;
};

// An invalid byte becomes a backslash, x and two upper-case hex digits, and a real backslash is
// doubled. The byte E9 shows as caf\xE9, while a name already made of those seven characters shows
// as caf\\xE9; without the doubling both would look alike and could not be mapped back.
const ListedNameCase listed_name_cases[] = {
    {"plain", "Save 1", "Save 1"},
    {"accents", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"sentinel", "Nouvelle save", "Nouvelle save"},
    {"control character", "a\nb", "a\nb"},
    {"Latin-1 byte", "caf\xE9", "caf\\xE9"},
    {"the replacement character itself", "caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD"},
    {"cut UTF-8", "sauv\xC3", "sauv\\xC3"},
    {"lone surrogate as Windows names give it", "a\xED\xA0\x80", "a\\xED\\xA0\\x80"},
    {"backslash", "a\\b", "a\\\\b"},
    {"text that looks like an escape", "caf\\xE9", "caf\\\\xE9"},
};

void PrintTo(const ListedNameCase& c, std::ostream* out) { *out << c.label; }

class ListedNames : public testing::TestWithParam<ListedNameCase> {};

TEST_P(ListedNames, ShowAsTextAndMapBackToTheExactName) {
    const ListedNameCase& c = GetParam();
    EXPECT_EQ(listed_name_text(c.name), c.shown);
    EXPECT_TRUE(is_valid_utf8(listed_name_text(c.name)));
    EXPECT_EQ(name_of_listed_text(c.shown), c.name);
}

INSTANTIATE_TEST_SUITE_P(Table, ListedNames, testing::ValuesIn(listed_name_cases), row_name);

// A backslash that starts neither a doubled one nor x with two hex digits stands for itself:
// "c:\x4" has one digit and "a\xZ1" a non-hex one, so both stay. Lower-case digits decode too.
TEST(ListedNames, TypedTextThatIsNoEscapeIsTakenAsItIs) {
    for (const std::string text : {"a\\b", "a\\x", "a\\xZ1", "end\\", "c:\\x4"}) {
        EXPECT_EQ(name_of_listed_text(text), text) << text;
    }
    EXPECT_EQ(name_of_listed_text("caf\\xe9"), "caf\xE9");
}

TEST(ReleaseTags, PlainWithoutEdgeBlanksOrControlCharacters) {
    for (const std::string tag : {"v2.14", "201811TEST07", "beta 2"}) {
        EXPECT_EQ(launcher_error_of([&] { require_release_tag(tag); }), "") << tag;
    }
    // The reasons differ from row to row, so only the words that name the check are looked for.
    for (const std::string tag : {"v2.14 ", "\tv2.14", "v2\n14", "../v2.14", ""}) {
        EXPECT_NE(launcher_error_of([&] { require_release_tag(tag); }).find("check release tag"), std::string::npos)
            << tag;
    }
}

// The refusal must quote both the caller's word for the kind of name and the name itself.
TEST(PlainNames, RefusalNamesWhatAndWhy) {
    const std::string failure = launcher_error_of([] { require_plain_name("version name", "a/b"); });
    EXPECT_NE(failure.find("version name"), std::string::npos) << (failure.empty() ? "a/b was accepted" : failure);
    EXPECT_NE(failure.find("\"a/b\""), std::string::npos) << failure;
}

}  // namespace

// Start-up would take an entry of such a name for the launcher's own unfinished work.
TEST(NewEntryNames, TheLaunchersOwnUnfinishedFormsAreRefused) {
    struct Row {
        const char* name;
        bool refused;
    };
    const Row rows[] = {
        {"Run.99999.quillmere-moving", true}, {"A.quillmere-keeping", true},   {"A.12.quillmere-partial", true},
        {"quillmere-moving", false},          {"A.quillmere-moving 2", false}, {"A.partial", false},
        {"A.7.quillmere-restoring", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string slot = launcher_error_of([&] { require_new_entry_name("slot name", row.name, "x"); });
        const std::string version = launcher_error_of([&] { require_installable_version_name(row.name); });
        EXPECT_EQ(slot.find("unfinished copies") != std::string::npos, row.refused) << slot;
        EXPECT_EQ(version.find("unfinished copies") != std::string::npos, row.refused) << version;
        // A slot of that name made before stays usable: only new names are refused.
        EXPECT_EQ(launcher_error_of([&] { require_entry_name("slot name", row.name); }), "");
    }
}
