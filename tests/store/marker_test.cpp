#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "store/layout.h"
#include "store/marker.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* expected_run_2 = "[Info]\r\nname = Run 2\r\n\r\n";
#else
constexpr const char* expected_run_2 = "[Info]\nname = Run 2\n\n";
#endif

TEST(WriteMarker, WritesExactlyThreeLinesAndReplacesAnOldMarker) {
    TempFolder temp;
    write_file(temp / marker_file_name, "[Info]\nname = an older and much longer slot name\n\n");
    write_marker(temp.path(), "Run 2");
    EXPECT_EQ(read_file(temp / marker_file_name), expected_run_2);
    EXPECT_EQ(read_marker_name(temp.path()), "Run 2");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside the marker";
}

TEST(WriteMarker, FailsCleanlyWhenTheFolderIsMissing) {
    TempFolder temp;
    EXPECT_THROW(write_marker(temp / "missing", "a"), LauncherError);
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

struct MarkerCase {
    const char* label;
    const char* text;
    const char* name;  // nullptr: the read fails
};

const MarkerCase marker_cases[] = {
    {"as_written", "[Info]\nname = Run 2\n\n", "Run 2"},
    {"windows_line_ends", "[Info]\r\nname = Run 2\r\n\r\n", "Run 2"},
    {"key_case_and_colon", "[Info]\nName:slot", "slot"},
    {"blanks_around_key_and_value", "[Info]\n   NAME   =   spaced out  \n", "spaced out"},
    {"comments_and_blank_lines", "# hand edited\n\n; another\n[Info]\n  # indented comment\nname = a\n", "a"},
    {"no_inline_comments", "[Info]\nname = a ;b\n", "a ;b"},
    {"double_percent", "[Info]\nname = 100%% done\n", "100% done"},
    {"lone_percent", "[Info]\nname = 50% off\n", "50% off"},
    {"equals_in_value", "[Info]\nname = a=b:c\n", "a=b:c"},
    {"other_sections_and_keys", "[Other]\nname = wrong\n[Info]\nlevel = 3\nname = right\n", "right"},
    {"empty_value", "[Info]\nname =\n", ""},
    {"byte_order_mark", "\xEF\xBB\xBF[Info]\r\nname = Run 2\r\n", "Run 2"},
    {"byte_order_mark_before_a_comment", "\xEF\xBB\xBF; saved by an editor\n[Info]\nname = a\n", "a"},
    {"two_byte_order_marks", "\xEF\xBB\xBF\xEF\xBB\xBF[Info]\nname = a\n", nullptr},
    {"byte_order_mark_inside", "[Info]\n\xEF\xBB\xBFname = a\n", nullptr},
    {"section_lower_case", "[info]\nname = a\n", nullptr},
    {"no_section", "name = a\n", nullptr},
    {"no_name_key", "[Info]\nnom = a\n", nullptr},
    {"name_in_other_section", "[Other]\nname = a\n", nullptr},
    {"duplicate_section", "[Info]\nname = a\n[Info]\nlevel = 1\n", nullptr},
    {"duplicate_key_other_case", "[Info]\nname = a\nNAME = b\n", nullptr},
    {"garbage_line", "[Info]\nname = a\njust words\n", nullptr},
    {"empty_file", "", nullptr},
};

void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.label; }

class ReadMarker : public testing::TestWithParam<MarkerCase> {};

TEST_P(ReadMarker, ReadsHandWrittenMarkersByTheCommonRules) {
    const MarkerCase& c = GetParam();
    TempFolder temp;
    write_file(temp / marker_file_name, c.text);
    if (c.name != nullptr) {
        EXPECT_EQ(read_marker_name(temp.path()), c.name);
    } else {
        EXPECT_THROW(read_marker_name(temp.path()), LauncherError);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadMarker, testing::ValuesIn(marker_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ReadMarker, MissingFileFailsNamingItsPath) {
    TempFolder temp;
    const std::string failure = launcher_error_of([&] { read_marker_name(temp.path()); });
    EXPECT_NE(failure.find(marker_file_name), std::string::npos)
        << (failure.empty() ? "a missing marker was read" : failure);
}

}  // namespace
