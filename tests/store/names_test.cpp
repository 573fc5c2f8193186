#include <gtest/gtest.h>

#include <cstring>

#include "platform/launcher_error.h"
#include "store/marker.h"
#include "store/names.h"
#include "support/launcher_error_text.h"

namespace {

struct NameCase {
    const char* label;
    std::string name;
    bool plain;
};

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

INSTANTIATE_TEST_SUITE_P(Table, PlainNames, testing::ValuesIn(name_cases), [](const auto& info) {
    std::string label = info.param.label;
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
});

// Names as the launcher writes them into a marker. `problem` is the reason a refusal gives; ""
// for a name that reads back byte for byte.
struct MarkerNameCase {
    const char* label;
    std::string name;
    const char* problem;
};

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
        EXPECT_NE(failure.find("not a plain name"), std::string::npos) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MarkerNames, testing::ValuesIn(marker_name_cases), [](const auto& info) {
    std::string label = info.param.label;
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
});

TEST(MarkerNames, ALineEndShowsEscapedInTheRefusal) {
    EXPECT_EQ(launcher_error_of([] { require_entry_name("slot name", "victim\n[x]"); }),
              "check slot name \"victim\\x0A[x]\": holds a control character");
}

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

TEST(ReleaseTags, PlainWithoutEdgeBlanksOrControlCharacters) {
    for (const std::string tag : {"v2.14", "201811TEST07", "beta 2"}) {
        EXPECT_EQ(launcher_error_of([&] { require_release_tag(tag); }), "") << tag;
    }
    for (const std::string tag : {"v2.14 ", "\tv2.14", "v2\n14", "../v2.14", ""}) {
        EXPECT_NE(launcher_error_of([&] { require_release_tag(tag); }).find("check release tag"), std::string::npos)
            << tag;
    }
}

TEST(PlainNames, RefusalNamesWhatAndWhy) {
    const std::string failure = launcher_error_of([] { require_plain_name("version name", "a/b"); });
    EXPECT_NE(failure.find("version name"), std::string::npos) << (failure.empty() ? "a/b was accepted" : failure);
    EXPECT_NE(failure.find("\"a/b\""), std::string::npos) << failure;
}

}  // namespace
