#include "install/progress_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

ProgressView initial_progress_view() { return {.bar = 0, .busy = false, .title = "Chargement 0%"}; }

ProgressView progress_view(std::uint64_t received, std::uint64_t expected) {
    char number[64];
    // A body that outgrew its announced length (a chunked response that also carried one) has no
    // percentage to show either.
    if (expected == 0 || received > expected) {
        const auto written = std::to_chars(number, number + sizeof number, received);
        return {.bar = 0, .busy = true, .title = "Chargement " + std::string(number, written.ptr) + " octets"};
    }
    const double percentage = std::min(100.0, static_cast<double>(received) / static_cast<double>(expected) * 100.0);
    // to_chars rounds the exact binary value to nearest, ties to even, and never reads the locale;
    // std::nearbyint does the same for the bar under the default rounding mode.
    const auto written = std::to_chars(number, number + sizeof number, percentage, std::chars_format::fixed, 1);
    return {.bar = static_cast<int>(std::nearbyint(percentage)),
            .busy = false,
            .title = "Chargement " + std::string(number, written.ptr) + "%"};
}

namespace {

// One decimal with a decimal comma, whatever the locale.
std::string decimal_comma(double value) {
    char number[64];
    const auto written = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 1);
    std::string text(number, written.ptr);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

constexpr double bytes_per_megabyte = 1024.0 * 1024.0;

std::string speed_text(double bytes_per_second) {
    // A server that drips its body shows a speed still, not "0 Ko/s".
    if (bytes_per_second < 1024.0) return std::to_string(std::llround(bytes_per_second)) + " o/s";
    if (bytes_per_second < bytes_per_megabyte) {
        return std::to_string(static_cast<std::uint64_t>(std::llround(bytes_per_second / 1024.0))) + " Ko/s";
    }
    return decimal_comma(bytes_per_second / bytes_per_megabyte) + " Mo/s";
}

// "45 s", "2 min 05 s", "1 h 03 min": rounded up, so the last seconds never read "0 s".
std::string time_left_text(double seconds) {
    const auto whole = static_cast<std::uint64_t>(std::ceil(std::min(seconds, 359999.0)));
    char text[64];
    if (whole < 60) {
        std::snprintf(text, sizeof text, "%u s", static_cast<unsigned>(whole));
    } else if (whole < 3600) {
        std::snprintf(text, sizeof text, "%u min %02u s", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%u h %02u min", static_cast<unsigned>(whole / 3600),
                      static_cast<unsigned>(whole % 3600 / 60));
    }
    return text;
}

}  // namespace

std::string megabytes_text(std::uint64_t bytes) {
    return decimal_comma(static_cast<double>(bytes) / bytes_per_megabyte) + " Mo";
}

std::string transfer_details(const std::string& name, std::uint64_t received, std::uint64_t expected,
                             std::optional<double> bytes_per_second) {
    const bool total_known = expected > 0 && received <= expected;
    std::string line = "« " + name + " » : " + megabytes_text(received);
    if (total_known) line += " sur " + megabytes_text(expected);
    if (bytes_per_second && *bytes_per_second > 0) {
        line += " · " + speed_text(*bytes_per_second);
        if (total_known) {
            line += " · encore " + time_left_text(static_cast<double>(expected - received) / *bytes_per_second);
        }
    }
    return line;
}

TransferPace::TransferPace(ProgressClock clock) : clock_(std::move(clock)) {}

std::optional<TransferPace::Due> TransferPace::report(std::uint64_t received) {
    const auto now = clock_();
    if (last_due_ && received < received_at_last_due_) {
        last_due_.reset();
        bytes_per_second_.reset();
    }
    if (!last_due_) {
        last_due_ = now;
        received_at_last_due_ = received;
        return Due{.bytes_per_second = std::nullopt};
    }
    const std::chrono::duration<double> since = now - *last_due_;
    if (since < least_interval) return std::nullopt;
    const double measured = static_cast<double>(received - received_at_last_due_) / since.count();
    // Smoothed, so that one slow or quick quarter second does not swing the time left.
    bytes_per_second_ = bytes_per_second_ ? 0.7 * *bytes_per_second_ + 0.3 * measured : measured;
    last_due_ = now;
    received_at_last_due_ = received;
    return Due{.bytes_per_second = bytes_per_second_};
}

std::string reused_text(std::uint64_t bytes) {
    constexpr std::uint64_t mebibyte = 1u << 20;
    // Below 10 Mo a whole number would say "0 Mo" of a few files.
    const std::string amount =
        bytes < 10 * mebibyte ? megabytes_text(bytes) : std::to_string((bytes + mebibyte / 2) / mebibyte) + " Mo";
    return "réutilisé : " + amount + " d'autres versions";
}
