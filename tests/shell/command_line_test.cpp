/*
 * Checks how launcher arguments become a start mode, and what the version and usage texts say.
 * Each table row is passed to parse_command_line as its own test, and both the mode and the
 * reported option are compared. The rows fix a precedence: an unknown option beats help, help
 * beats version, and version beats the user folder, wherever each stands in the list. The text
 * tests need no parsing.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "shell/command_line.h"

namespace {

struct OptionCase {
    const char* label;
    std::vector<std::string_view> arguments;
    StartMode mode;
    // Empty unless the mode is usage_error; then the whole argument as typed, so
    // "--user-folder=/tmp" keeps its value.
    std::string unknown_option;
};

const OptionCase option_cases[] = {
    {"no option", {}, StartMode::working_folder, ""},
    {"Qt platform option with its value", {"-platform", "offscreen"}, StartMode::working_folder, ""},
    {"other single dash options are Qt's", {"-style", "fusion", "-reverse"}, StartMode::working_folder, ""},
    {"user folder", {"--user-folder"}, StartMode::user_folder, ""},
    {"user folder beside Qt options", {"-platform", "xcb", "--user-folder"}, StartMode::user_folder, ""},
    {"help", {"--help"}, StartMode::print_help, ""},
    {"version", {"--version"}, StartMode::print_version, ""},
    {"help wins over version and user folder", {"--user-folder", "--version", "--help"}, StartMode::print_help, ""},
    {"version wins over user folder", {"--user-folder", "--version"}, StartMode::print_version, ""},
    {"unknown option", {"--bogus"}, StartMode::usage_error, "--bogus"},
    {"unknown option wins over help", {"--help", "--bogus"}, StartMode::usage_error, "--bogus"},
    {"first unknown option is named", {"--first", "--second"}, StartMode::usage_error, "--first"},
    {"our option with a value", {"--user-folder=/tmp"}, StartMode::usage_error, "--user-folder=/tmp"},
    {"end of options marker", {"--"}, StartMode::usage_error, "--"},
    {"Qt option spelt with two dashes", {"--platform", "offscreen"}, StartMode::usage_error, "--platform"},
    {"letters case matters", {"--Help"}, StartMode::usage_error, "--Help"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in OptionCase's namespace;
// failures then show the label.
void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.label; }

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, ChooseHowToStart) {
    const OptionCase& c = GetParam();
    const CommandLine command = parse_command_line(c.arguments);
    EXPECT_EQ(command.mode, c.mode);
    EXPECT_EQ(command.unknown_option, c.unknown_option);
}

INSTANTIATE_TEST_SUITE_P(Table, Options, testing::ValuesIn(option_cases), [](const auto& info) {
    std::string label = info.param.label;
    // Test names allow only letters, digits and underscores, and must be unique: "Qt's" becomes
    // "Qt_s", so labels differing only in punctuation would clash. The cast keeps isalnum defined
    // for negative chars.
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
});

TEST(OptionTexts, VersionIsTheProjectsAndUsageNamesEveryOption) {
    // The macros must be string literals, as they are joined to their neighbours at compile time.
    EXPECT_EQ(version_text(), "quillmere-launcher " PROJECT_VERSION "\nrelease base: " RELEASE_BASE "\n");
    const std::string usage = usage_text();
#ifdef _WIN32
    const char* user_folder = "%LOCALAPPDATA%\\quillmere-launcher";
#else
    const char* user_folder = "~/.local/share/quillmere-launcher";
#endif
    for (const char* part :
         {"--user-folder", "--help", "--version", user_folder, "launcher.log", "working directory", "standard error"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

}  // namespace
