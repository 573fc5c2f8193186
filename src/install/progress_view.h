#pragma once

#include <cstdint>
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
