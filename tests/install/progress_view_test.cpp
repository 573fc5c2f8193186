/*
 * Checks how progress_view turns a received byte count and an expected length into a bar position
 * and a title. A known length that has not been exceeded gives a percentage; a length of zero, or
 * one that was exceeded, gives a busy bar and a byte count. One table of rows drives each outcome,
 * and two single tests cover the opening view and the independence from the locale.
 */
#include "install/progress_view.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

namespace {

struct ViewCase {
    const char* name;
    std::uint64_t received;
    std::uint64_t expected;
    // Whole percent, rounded separately from the title's one decimal: 3 of 16 is 18.75, so the bar
    // is 19 and the title says 18.8.
    int bar;
    const char* title;
};

void PrintTo(const ViewCase& row, std::ostream* out) { *out << row.name; }

class ProgressViewTest : public testing::TestWithParam<ViewCase> {};

TEST_P(ProgressViewTest, ShowsPercentage) {
    const ViewCase& row = GetParam();
    const ProgressView view = progress_view(row.received, row.expected);
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(view.bar, row.bar);
    EXPECT_EQ(view.title, row.title);
}

// Halves go to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38. In
// the last row, multiplying the received count by 100 in 64 bits would wrap.
const ViewCase view_cases[] = {
    {"one_third", 81920, 3 * 81920, 33, "Chargement 33.3%"},
    {"two_thirds", 2 * 81920, 3 * 81920, 67, "Chargement 66.7%"},
    {"all", 3 * 81920, 3 * 81920, 100, "Chargement 100.0%"},
    {"nothing", 0, 100, 0, "Chargement 0.0%"},
    {"bar_tie_goes_to_even_down", 1, 8, 12, "Chargement 12.5%"},
    {"bar_tie_goes_to_even_up", 3, 8, 38, "Chargement 37.5%"},
    {"title_tie_goes_to_even_down", 1, 16, 6, "Chargement 6.2%"},  // exactly 6.25
    {"title_tie_goes_to_even_up", 3, 16, 19, "Chargement 18.8%"},  // exactly 18.75
    {"huge_length", 1, 1ull << 60, 0, "Chargement 0.0%"},
    {"one_byte_short", 245759, 245760, 100, "Chargement 100.0%"},
    {"largest_length_whole", UINT64_MAX, UINT64_MAX, 100, "Chargement 100.0%"},
};

INSTANTIATE_TEST_SUITE_P(Percentages, ProgressViewTest, testing::ValuesIn(view_cases),
                         [](const testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

struct BusyCase {
    const char* name;
    std::uint64_t received;
    std::uint64_t expected;
    const char* title;
};

void PrintTo(const BusyCase& row, std::ostream* out) { *out << row.name; }

class BusyProgressViewTest : public testing::TestWithParam<BusyCase> {};

// No percentage to show: the length is unknown, or the body outgrew it (a chunked response that
// also carried a length).
TEST_P(BusyProgressViewTest, ShowsBusyBarAndBytes) {
    const BusyCase& row = GetParam();
    const ProgressView view = progress_view(row.received, row.expected);
    EXPECT_TRUE(view.busy);
    EXPECT_EQ(view.bar, 0);
    EXPECT_EQ(view.title, row.title);
}

// A single byte too many is enough: 245761 of 245760 is busy, while 245760 of 245760 still shows
// 100.0%.
const BusyCase busy_cases[] = {
    {"unknown_length", 163840, 0, "Chargement 163840 octets"},
    {"length_of_one_on_a_22_mb_body", 22000000, 1, "Chargement 22000000 octets"},
    {"one_byte_over_the_length", 245761, 245760, "Chargement 245761 octets"},
    {"three_times_the_length", 3 * 245760, 245760, "Chargement 737280 octets"},
};

INSTANTIATE_TEST_SUITE_P(NoPercentage, BusyProgressViewTest, testing::ValuesIn(busy_cases),
                         [](const testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

// The opening title has no decimal, unlike the `0.0%` that progress_view gives for 0 of 100.
TEST(ProgressView, OpensAtZeroPercent) {
    EXPECT_EQ(initial_progress_view(), (ProgressView{.bar = 0, .busy = false, .title = "Chargement 0%"}));
}

TEST(ProgressView, IgnoresTheUsersLocale) {
    // POSIX names, then the Windows C runtime's.
    const char* const comma_locales[] = {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8", "de_DE.utf8",
                                         "French_France.1252"};
    const char* chosen = nullptr;
    for (const char* locale : comma_locales) {
        // setlocale returns null for a locale that is not installed and leaves the current one in
        // place.
        if (std::setlocale(LC_ALL, locale) != nullptr) {
            chosen = locale;
            break;
        }
    }
    if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const ProgressView view = progress_view(427, 1000);
    // The locale belongs to the whole process, so it is put back for the tests that follow, before
    // the check can report anything.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(view.title, "Chargement 42.7%") << chosen;
}

}  // namespace
