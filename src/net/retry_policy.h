#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

// Waits `pause` unless `cancel` is set first, looking at it every few milliseconds; returns false
// when it was set.
bool pause_unless_cancelled(std::chrono::milliseconds pause, const std::atomic<bool>& cancel);

// How a transfer that ends early (the connection closed or reset, the low-speed limit, a part
// shorter than the rest) is tried again, asking only for the bytes still missing where the server
// allows. A try that brought bytes the next one keeps costs nothing; every other try, the first
// included, spends one of the `pauses.size() + 1` tries there are. Empty `pauses`: no try again.
struct RetryPolicy {
    // Before each retry, by how many tries were spent so far: the first at once (a reset is not an
    // overloaded server), then backing off. A retry after a try that brought bytes comes at once.
    std::vector<std::chrono::milliseconds> pauses{std::chrono::milliseconds(0), std::chrono::seconds(1),
                                                  std::chrono::seconds(2), std::chrono::seconds(4)};
    // Tries of one download at most, however many brought bytes: a server that sends a few bytes
    // on each connection cannot keep the installation going for ever.
    int most_tries = 30;
    // How a pause is waited; returns false when `cancel` ended it. Empty: pause_unless_cancelled.
    // Tests set their own, so that no test waits the pauses out.
    std::function<bool(std::chrono::milliseconds pause, const std::atomic<bool>& cancel)> wait;
};
