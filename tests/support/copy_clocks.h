#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "store/copy_clock.h"

// Puts `clock` in the place of the copies' clock for the object's life, then puts back the one it
// replaced.
class ScopedCopyClock {
  public:
    explicit ScopedCopyClock(CopyClock clock) : replaced_(replace_copy_clock(std::move(clock))) {}
    ~ScopedCopyClock() { replace_copy_clock(std::move(replaced_)); }
    ScopedCopyClock(const ScopedCopyClock&) = delete;
    ScopedCopyClock& operator=(const ScopedCopyClock&) = delete;

  private:
    CopyClock replaced_;
};

// The real clock and a real sleep, with `after_copy` run once each copy of a file's bytes is made:
// for a test against a real writer that must know the copy saw the file change.
CopyClock real_clock_with(
    std::function<void(const std::filesystem::path& source)> after_copy, std::function<void()> after_sleep = [] {});

// A clock of the copies' own that moves only when a copy sleeps, in the place of the real one for
// the object's life: what happens while a copy waits (after_sleep) and between the copy of a
// file's bytes and the copy's second look at the file (after_copy) is the test's to say, so the
// quiet time and the check that a file did not change while it was copied are each tested
// without racing anything. It starts an hour ahead of the system clock, so that files a test
// wrote without giving them a time look long settled. The hooks may be called from several
// threads at once.
class VirtualCopyClock {
  public:
    VirtualCopyClock();
    VirtualCopyClock(const VirtualCopyClock&) = delete;
    VirtualCopyClock& operator=(const VirtualCopyClock&) = delete;

    std::chrono::nanoseconds now() const;
    // Writes `bytes` into `file` (its parents created) and gives it the time `now() - age`.
    void write(const std::filesystem::path& file, std::string_view bytes,
               std::chrono::nanoseconds age = std::chrono::nanoseconds::zero()) const;

    // How long the copies slept in all, and how many copies of a file's bytes they made.
    std::chrono::nanoseconds slept() const;
    int copies() const;

    std::function<void()> after_sleep = [] {};
    std::function<void(const std::filesystem::path& source)> after_copy = [](const std::filesystem::path&) {};

  private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds now_;
    std::chrono::nanoseconds slept_{0};
    int copies_ = 0;
    ScopedCopyClock in_place_;
};
