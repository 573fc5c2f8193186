/*
 * Builds the clocks that tests put in place of the copies' own: one that really sleeps, and one
 * whose time moves only when a copy sleeps. Both run a test's hooks after a sleep and after a copy
 * of a file's bytes. The virtual clock's time and counters are shared between threads under one
 * mutex, which is never held while a hook runs.
 */
#include "support/copy_clocks.h"

#include <stdexcept>
#include <thread>

#include "platform/file_stamp.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

CopyClock real_clock_with(std::function<void(const fs::path& source)> after_copy, std::function<void()> after_sleep) {
    return CopyClock{stamp_clock_now,
                     [after_sleep = std::move(after_sleep)](std::chrono::nanoseconds wait) {
                         std::this_thread::sleep_for(wait);
                         after_sleep();
                     },
                     std::move(after_copy), [](std::string_view) {}};
}

VirtualCopyClock::VirtualCopyClock()
    : now_(stamp_clock_now() + std::chrono::hours(1)),
      in_place_(CopyClock{[this] { return now(); },
                          [this](std::chrono::nanoseconds wait) {
                              {
                                  // Held for the update only: the mutex is not recursive, so a
                                  // hook that calls now() or write() under it would deadlock.
                                  const std::lock_guard<std::mutex> lock(mutex_);
                                  now_ += wait;
                                  slept_ += wait;
                              }
                              after_sleep();
                          },
                          [this](const fs::path& source) {
                              {
                                  const std::lock_guard<std::mutex> lock(mutex_);
                                  ++copies_;
                              }
                              // Looked up through `this` at each call, so a test may set the hook
                              // after construction.
                              after_copy(source);
                          },
                          [](std::string_view) {}}) {}

std::chrono::nanoseconds VirtualCopyClock::now() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void VirtualCopyClock::write(const fs::path& file, std::string_view bytes, std::chrono::nanoseconds age) const {
    write_file(file, bytes);
    std::error_code error;
    // Must follow the write, which would otherwise stamp the file with system time, about an hour
    // behind this clock.
    if (!set_modified_time(file, now() - age, error)) {
        throw std::runtime_error("could not write " + file.string() + ": " + error.message());
    }
}

std::chrono::nanoseconds VirtualCopyClock::slept() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return slept_;
}

int VirtualCopyClock::copies() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return copies_;
}
