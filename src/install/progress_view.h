#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What the download window shows for a received count: the bar's value and the window title.
// With a known expected length the percentage is received / expected × 100 in double
// precision; the bar shows it rounded to a whole number and the title with one decimal, both
// to nearest with ties to even ("Chargement 42.7%"), whatever the user's locale; it never
// exceeds 100. An expected length of 0 stands for "unknown" (absent, zero or not a number): the
// bar is busy and the title counts the bytes received. So it is once more bytes than expected
// have arrived.
struct ProgressView {
    int bar = 0;
    bool busy = false;
    std::string title;

    bool operator==(const ProgressView&) const = default;
};

// The window as it opens, before any byte arrived.
ProgressView initial_progress_view();

ProgressView progress_view(std::uint64_t received, std::uint64_t expected);

// The line under a download window's bar: the version's name, the bytes done and the total in Mo
// (1 Mo = 1 048 576 octets, one decimal, a decimal comma), the speed and the time left, for
// instance "« v2.14 » : 12,3 Mo sur 45,6 Mo · 850 Ko/s · encore 56 s" (a speed below 1 Ko/s in
// o/s, from 1 Mo/s on in Mo/s; the time left rounded up). With no known total (or a
// body that outgrew it) the total and the time left are left out, and so are the speed and the
// time left while `bytes_per_second` is not known yet (or 0).
std::string transfer_details(const std::string& name, std::uint64_t received, std::uint64_t expected,
                             std::optional<double> bytes_per_second);

// "Mo" of a byte count as transfer_details writes it: "12,3 Mo".
std::string megabytes_text(std::uint64_t bytes);

// The line that says how much of a new version was taken from installed ones instead of fetched,
// in whole Mo (1 048 576 octets, to nearest): "réutilisé : 320 Mo d'autres versions"; below 10 Mo
// as megabytes_text writes it ("réutilisé : 0,7 Mo d'autres versions").
std::string reused_text(std::uint64_t bytes);

// The time the pace of a transfer is measured by; steady_clock::now unless a test sets its own.
using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// Says when the line under the bar is due again, and how fast the body arrives: the first report
// of a transfer is due at once, each later one once a quarter second passed since the last that was
// due, so the line changes at most four times a second however small the chunks. The speed is
// measured between due reports and smoothed; a count that goes back (the body started again)
// starts the measure anew. Used from one thread.
class TransferPace {
  public:
    explicit TransferPace(ProgressClock clock);

    static constexpr std::chrono::milliseconds least_interval{250};

    // The bytes received so far: the speed to show when the line is due, else empty. The speed is
    // itself empty on the first report, before there is anything to measure it by.
    struct Due {
        std::optional<double> bytes_per_second;
    };
    std::optional<Due> report(std::uint64_t received);

  private:
    ProgressClock clock_;
    std::optional<std::chrono::steady_clock::time_point> last_due_;
    std::uint64_t received_at_last_due_ = 0;
    std::optional<double> bytes_per_second_;
};
