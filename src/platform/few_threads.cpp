/*
 * Threads share one atomic counter, and each fetch_add hands an index to exactly one of them.
 */
#include "platform/few_threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

void on_few_threads(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    const auto take_jobs = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    };
    // The calling thread is included: a count of 2 starts at most one helper, a count of 0 none.
    const std::size_t wanted = std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), count});
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < wanted) helpers.emplace_back(take_jobs);
    } catch (const std::system_error&) {
        // Fewer threads only make it slower.
    }
    take_jobs();
    // The helpers use this call's locals by reference, so they must end before it returns.
    for (std::thread& helper : helpers) helper.join();
}
