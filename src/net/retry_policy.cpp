/*
 * Waits in sleeps of at most 10 ms on the steady clock, so a cancel is noticed soon; a zero pause
 * returns at once, but still reports a cancel.
 */
#include "net/retry_policy.h"

#include <algorithm>
#include <thread>

bool pause_unless_cancelled(std::chrono::milliseconds pause, const std::atomic<bool>& cancel) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!cancel.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
    }
    return false;
}
