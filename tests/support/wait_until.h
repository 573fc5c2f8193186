#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

// Waits for an event that gives no notice of its own (a process that ends, a file that appears):
// polls `condition` until it holds. `limit` is a safety net for a test that would otherwise hang,
// never what the test measures, so it is generous; the message names `what` was waited for.
//
//     ASSERT_TRUE(wait_until([&] { return !game.running(); }, std::chrono::seconds(60), "the game to end"));
inline ::testing::AssertionResult wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                                             std::string_view what) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return ::testing::AssertionFailure()
                   << "waited " << limit.count() << " ms for " << std::string(what) << ", in vain";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ::testing::AssertionSuccess();
}
