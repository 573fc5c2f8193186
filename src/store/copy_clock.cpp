/*
 * Holds the process's one replaceable clock, which reading and swapping both reach through the
 * same reference.
 */
#include "store/copy_clock.h"

#include <thread>
#include <utility>

#include "platform/file_stamp.h"

namespace {

CopyClock& clock_in_use() {
    // Built on the first call, so even another file's static initializer finds it ready.
    static CopyClock clock = real_copy_clock();
    return clock;
}

}  // namespace

CopyClock real_copy_clock() {
    return CopyClock{stamp_clock_now, [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); },
                     [](const std::filesystem::path&) {}, [](std::string_view) {}};
}

const CopyClock& copy_clock() { return clock_in_use(); }

CopyClock replace_copy_clock(CopyClock clock) { return std::exchange(clock_in_use(), std::move(clock)); }
