#include "install/progress_view.h"

#include <charconv>
#include <cmath>
#include <system_error>

ProgressView initial_progress_view() { return {.bar = 0, .busy = false, .title = "Chargement 0%"}; }

ProgressView progress_view(std::uint64_t received, std::uint64_t expected) {
    char number[64];
    if (expected == 0) {
        const auto written = std::to_chars(number, number + sizeof number, received);
        return {.bar = 0, .busy = true, .title = "Chargement " + std::string(number, written.ptr) + " octets"};
    }
    const double percentage = static_cast<double>(received) / static_cast<double>(expected) * 100.0;
    // to_chars rounds the exact binary value to nearest, ties to even, and never reads the locale;
    // std::nearbyint does the same for the bar under the default rounding mode.
    const auto written = std::to_chars(number, number + sizeof number, percentage, std::chars_format::fixed, 1);
    return {.bar = static_cast<int>(std::nearbyint(percentage)),
            .busy = false,
            .title = "Chargement " + std::string(number, written.ptr) + "%"};
}

std::uint64_t expected_length(const std::string* content_length) {
    if (content_length == nullptr) return 0;
    std::string_view text(*content_length);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::uint64_t length = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), length);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || text.empty()) return 0;
    return length;
}
