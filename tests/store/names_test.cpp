#include <gtest/gtest.h>

#include "platform/launcher_error.h"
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

TEST(PlainNames, RefusalNamesWhatAndWhy) {
    const std::string failure = launcher_error_of([] { require_plain_name("version name", "a/b"); });
    EXPECT_NE(failure.find("version name"), std::string::npos) << (failure.empty() ? "a/b was accepted" : failure);
    EXPECT_NE(failure.find("\"a/b\""), std::string::npos) << failure;
}

}  // namespace
