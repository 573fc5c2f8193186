#include "install/progress_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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
