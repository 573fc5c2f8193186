/*
 * Checks the texts and bar positions shown during a download, and how often the detail line is
 * renewed. Most of it is tables of received and expected byte counts with the exact French text
 * they must give, covering rounding, unknown lengths and very large numbers. The pace tests drive
 * a clock by hand, so they measure speed and quarter seconds without sleeping.
 */
#include "install/progress_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The bar is a whole percentage and the title has one decimal. Each is rounded from the exact
// value, so a row gives both.
struct ViewCase {
    const char* name;
    std::uint64_t received;
    std::uint64_t expected;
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

// The tie rows use eighths and sixteenths because these are exact in binary: 1/8 is 12.5%, so the
// bar goes to the even 12, while 3/8 is 37.5% and goes to 38. In the largest row, multiplying by
// 100 in 64 bits would overflow. One byte short of the end already rounds to 100.0%.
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

// A fixture of its own because its rows have another type than the percentage rows.
class BusyProgressViewTest : public testing::TestWithParam<BusyCase> {};

// No percentage to show: the length is unknown, or the body outgrew it (a chunked response that
// also carried a length).
TEST_P(BusyProgressViewTest, ShowsBusyBarAndBytes) {
    const BusyCase& row = GetParam();
    const ProgressView view = progress_view(row.received, row.expected);
    EXPECT_TRUE(view.busy);
    // The bar's position stays at 0 while busy, however much has arrived.
    EXPECT_EQ(view.bar, 0);
    EXPECT_EQ(view.title, row.title);
}

// An expected length of 0 means unknown. Otherwise one byte too many is enough: 245761 of 245760
// is busy, whereas an exact match still shows 100.0% in the table above.
const BusyCase busy_cases[] = {
    {"unknown_length", 163840, 0, "Chargement 163840 octets"},
    {"length_of_one_on_a_22_mb_body", 22000000, 1, "Chargement 22000000 octets"},
    {"one_byte_over_the_length", 245761, 245760, "Chargement 245761 octets"},
    {"three_times_the_length", 3 * 245760, 245760, "Chargement 737280 octets"},
};

INSTANTIATE_TEST_SUITE_P(NoPercentage, BusyProgressViewTest, testing::ValuesIn(busy_cases),
                         [](const testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

TEST(ProgressView, OpensAtZeroPercent) {
    // The opening title has no decimal, unlike the "Chargement 0.0%" that a first report of 0
    // bytes gives.
    EXPECT_EQ(initial_progress_view(), (ProgressView{.bar = 0, .busy = false, .title = "Chargement 0%"}));
}

TEST(ProgressView, IgnoresTheUsersLocale) {
    // POSIX names, then the Windows C runtime's.
    const char* const comma_locales[] = {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8", "de_DE.utf8",
                                         "French_France.1252"};
    const char* chosen = nullptr;
    for (const char* locale : comma_locales) {
        // `setlocale` returns null and changes nothing when a locale is not installed, so the loop
        // stops at the first one that took effect.
        if (std::setlocale(LC_ALL, locale) != nullptr) {
            chosen = locale;
            break;
        }
    }
    if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const ProgressView view = progress_view(427, 1000);
    // The locale belongs to the whole process, so "C" is restored as soon as the view is made,
    // before later tests run. The view itself has to be made while the comma locale is active.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(view.title, "Chargement 42.7%") << chosen;
}

constexpr std::uint64_t megabyte = 1024 * 1024;

struct DetailsCase {
    const char* name;
    std::uint64_t received;
    std::uint64_t expected;
    // Empty until a speed has been measured, which is not the same as a measured speed of 0.
    std::optional<double> bytes_per_second;
    const char* line;
};

void PrintTo(const DetailsCase& row, std::ostream* out) { *out << row.name; }

class TransferDetailsTest : public testing::TestWithParam<DetailsCase> {};

TEST_P(TransferDetailsTest, NamesTheVersionTheMegabytesTheSpeedAndTheTimeLeft) {
    const DetailsCase& row = GetParam();
    EXPECT_EQ(transfer_details("v2.14", row.received, row.expected, row.bytes_per_second), row.line);
}

// Time left is rounded up to a second: 33 MiB at 850 KiB/s is 39.75 s and reads "40 s". From an
// hour on, seconds are dropped: 4000 s is 1 h 06 min 40 s and reads "1 h 06 min". Without a usable
// length, the total and the time left are omitted; at a speed of 0, both the speed and the time
// left are.
const DetailsCase details_cases[] = {
    {"before_any_speed", 0, 45 * megabyte, std::nullopt, "« v2.14 » : 0,0 Mo sur 45,0 Mo"},
    {"seconds_left", 12 * megabyte, 45 * megabyte, 850.0 * 1024,
     "« v2.14 » : 12,0 Mo sur 45,0 Mo · 850 Ko/s · encore 40 s"},
    {"minutes_left", 0, 305 * megabyte, 2.5 * megabyte,
     "« v2.14 » : 0,0 Mo sur 305,0 Mo · 2,5 Mo/s · encore 2 min 02 s"},
    {"hours_left", 0, 4000 * megabyte, 1024.0 * 1024,
     "« v2.14 » : 0,0 Mo sur 4000,0 Mo · 1,0 Mo/s · encore 1 h 06 min"},
    // The last fraction of a second still reads as a second left, never "0 s".
    {"a_moment_left", 45 * megabyte - 10, 45 * megabyte, 1.0 * megabyte,
     "« v2.14 » : 45,0 Mo sur 45,0 Mo · 1,0 Mo/s · encore 1 s"},
    {"all_there", 45 * megabyte, 45 * megabyte, 1.0 * megabyte,
     "« v2.14 » : 45,0 Mo sur 45,0 Mo · 1,0 Mo/s · encore 0 s"},
    {"unknown_length", 3 * megabyte, 0, 100.0 * 1024, "« v2.14 » : 3,0 Mo · 100 Ko/s"},
    {"outgrew_its_length", 3 * megabyte, 1, 100.0 * 1024, "« v2.14 » : 3,0 Mo · 100 Ko/s"},
    {"dripping", 0, megabyte, 10.0, "« v2.14 » : 0,0 Mo sur 1,0 Mo · 10 o/s · encore 29 h 07 min"},
    {"stalled", 3 * megabyte, 45 * megabyte, 0.0, "« v2.14 » : 3,0 Mo sur 45,0 Mo"},
    {"rounds_to_one_decimal", 1234567, 7654321, std::nullopt, "« v2.14 » : 1,2 Mo sur 7,3 Mo"},
};

INSTANTIATE_TEST_SUITE_P(Lines, TransferDetailsTest, testing::ValuesIn(details_cases),
                         [](const testing::TestParamInfo<DetailsCase>& info) { return std::string(info.param.name); });

// A clock the test moves by hand.
struct HandClock {
    std::chrono::steady_clock::time_point now{};
    ProgressClock clock() {
        // The returned function points back at this object, so a HandClock must outlive the pace
        // that reads it. The tests declare it first for that reason.
        return [this] { return now; };
    }
};

TEST(ReusedText, WholeMegabytesToNearestFromTen) {
    const struct {
        std::uint64_t bytes;
        const char* line;
    } rows[] = {
        {320ull << 20, "réutilisé : 320 Mo d'autres versions"},
        {700ull << 10, "réutilisé : 0,7 Mo d'autres versions"},
        {(10ull << 20) - 1, "réutilisé : 10,0 Mo d'autres versions"},
        {(10ull << 20) + (1ull << 19) - 1, "réutilisé : 10 Mo d'autres versions"},
        {(10ull << 20) + (1ull << 19), "réutilisé : 11 Mo d'autres versions"},
        {(5ull << 30) + (700ull << 10), "réutilisé : 5121 Mo d'autres versions"},
    };
    // The form depends on the exact byte count, not the rounded one: one byte under 10 MiB still
    // reads "10,0". Above that, 10.5 MiB is where "10" becomes "11".
    for (const auto& row : rows) EXPECT_EQ(reused_text(row.bytes), row.line) << row.bytes;
}

TEST(TransferPace, TheLineIsDueAtMostFourTimesASecond) {
    using namespace std::chrono_literals;
    HandClock time;
    TransferPace pace(time.clock());
    // A report every 100 ms at 1 MiB/s: due at 0, then at 300, 600 and 900 ms (each the first
    // report a quarter second after the last one due).
    std::vector<int> due_at;
    std::vector<double> speeds;
    for (int step = 0; step <= 10; ++step) {
        time.now = std::chrono::steady_clock::time_point{} + step * 100ms;
        // After the report due at 300 ms the next may come from 550 ms, and the first one past
        // that is at 600 ms. After 900 ms it would be 1150 ms, beyond the last step.
        if (const auto due = pace.report(static_cast<std::uint64_t>(step) * megabyte / 10)) {
            due_at.push_back(step * 100);
            if (due->bytes_per_second) speeds.push_back(*due->bytes_per_second);
        }
    }
    EXPECT_EQ(due_at, (std::vector<int>{0, 300, 600, 900}));
    ASSERT_EQ(speeds.size(), 3u) << "the first report has nothing to measure a speed by";
    // The byte counts are cut to whole numbers by the division by 10, so a speed over 300 ms can
    // be a few bytes off.
    for (double speed : speeds) EXPECT_NEAR(speed, megabyte, 10.0);
}

TEST(TransferPace, ABodyStartedAgainIsMeasuredAnew) {
    using namespace std::chrono_literals;
    HandClock time;
    TransferPace pace(time.clock());
    ASSERT_TRUE(pace.report(0));
    time.now += 1s;
    ASSERT_TRUE(pace.report(10 * megabyte));
    // Back to the start within the same quarter second: due at once, with no speed yet.
    time.now += 10ms;
    // A count below the previous one, 1000 after 10 MiB, is what marks a new start.
    const auto restarted = pace.report(1000);
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(restarted->bytes_per_second);
    time.now += 500ms;
    // Half a MiB in 500 ms is 1 MiB/s. The transfer ran at 10 MiB/s before, so any share of the
    // old speed would push the result far outside the tolerance.
    const auto next = pace.report(1000 + megabyte / 2);
    ASSERT_TRUE(next && next->bytes_per_second);
    EXPECT_NEAR(*next->bytes_per_second, megabyte, 1.0) << "the speed before the restart weighs on the new one";
}

}  // namespace
