/*
 * Checks the relative path map_member_path gives for an archive member's name, one test per table
 * row. Besides matching the expected path, the result must have no root and no ".." or "."
 * component, so a mistaken row cannot let one through.
 */
#include "archive/member_path.h"

#include <gtest/gtest.h>

namespace {

struct MemberCase {
    const char* name;
    const char* member;
    // char8_t makes std::filesystem::path read the text as UTF-8 on every platform.
    const char8_t* expected;  // with "/" between components; empty: nothing is written
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in MemberCase's namespace.
void PrintTo(const MemberCase& row, std::ostream* out) { *out << row.name; }

class MemberPathTest : public testing::TestWithParam<MemberCase> {};

TEST_P(MemberPathTest, MapsUnderVersions) {
    const MemberCase& row = GetParam();
    const std::filesystem::path mapped = map_member_path(row.member);
    EXPECT_EQ(mapped, std::filesystem::path(row.expected).make_preferred()) << row.member;
    EXPECT_FALSE(mapped.has_root_path()) << row.member;
    // An empty path has no components, so there the equality alone decides.
    for (const auto& component : mapped) {
        EXPECT_NE(component, "..") << row.member;
        EXPECT_NE(component, ".") << row.member;
    }
}

// A ".." is dropped without removing the folder before it: "v2.14/../../x" gives "v2.14/x".
const MemberCase member_cases[] = {
    {"plain_file", "v2.14/QUILLMERE.exe", u8"v2.14/QUILLMERE.exe"},
    {"folder_entry", "v2.14/data/", u8"v2.14/data"},
    {"parent_components", "../../etc/passwd", u8"etc/passwd"},
    {"parent_inside", "v2.14/../../x", u8"v2.14/x"},
    {"absolute", "/etc/cron.d/evil", u8"etc/cron.d/evil"},
    {"drive_letter", "C:\\Windows\\evil.dll", u8"Windows/evil.dll"},
    {"drive_relative", "c:evil", u8"evil"},
    {"unc_root", "\\\\server\\share\\x", u8"server/share/x"},
    {"backslashes", "v2.14\\data\\a.dat", u8"v2.14/data/a.dat"},
    {"empty_and_dot", "v2.14//./data/./a", u8"v2.14/data/a"},
    {"dots_only", "./../.", u8""},
    {"empty", "", u8""},
    {"root_only", "/", u8""},
    {"three_dots_is_a_name", ".../a", u8".../a"},
    {"utf8", "v2.14/caf\xc3\xa9.txt", u8"v2.14/caf\u00e9.txt"},
#ifdef _WIN32
    {"forbidden_characters", "v2.14/a<b>c:d\"e|f?g*h", u8"v2.14/a_b_c_d_e_f_g_h"},
    {"control_character",
     "v2.14/a\x01"
     "b",
     u8"v2.14/a_b"},
#else
    {"colon_kept_off_windows", "v2.14/a:b", u8"v2.14/a:b"},
#endif
};

// GoogleTest builds test names from these, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Members, MemberPathTest, testing::ValuesIn(member_cases),
                         [](const testing::TestParamInfo<MemberCase>& info) { return std::string(info.param.name); });

}  // namespace
