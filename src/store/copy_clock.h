#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

// How the copies of store/merging_copy.h tell the time and wait, and what they do once a file's
// bytes are copied: the seam through which a test drives the quiet time (a sleep that moves a
// clock of its own on and may write the file meanwhile) and the check that a file did not change
// while it was copied (a hook that writes it), without racing a real writer. Every copy of this
// process uses copy_clock(), which is the real clock unless a test put another in its place.
struct CopyClock {
    std::function<std::chrono::nanoseconds()> now;                        // on the scale of FileStamp::modified
    std::function<void(std::chrono::nanoseconds)> sleep;                  // waits at least this long on `now`'s scale
    std::function<void(const std::filesystem::path& source)> after_copy;  // before `source` is looked at again
};

// stamp_clock_now, a real sleep, and nothing after a copy.
CopyClock real_copy_clock();

// The clock the copies use.
const CopyClock& copy_clock();

// Puts `clock` in the place of the one the copies use and returns that one, to be put back. For
// tests, and never while a copy runs: the copying threads read it without a lock. Its functions
// are called from several threads at once.
CopyClock replace_copy_clock(CopyClock clock);
