#include "platform/process_id.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/wait_until.h"

namespace {

TEST(ProcessStartTime, IsTheSameEachTimeForALiveProcessAndNothingForNone) {
    const std::optional<std::uint64_t> start = process_start_time(current_process_id());
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(process_start_time(current_process_id()), start);
    // Far above any id a system hands out.
    EXPECT_EQ(process_start_time(0x7ffffff0ul), std::nullopt);
}

#ifndef _WIN32
// A process that ended but was not reaped yet still has its id and its /proc entry: it has ended
// all the same, or a game that ended under a parent that never reaps would block Run for ever.
TEST(ProcessStartTime, NothingForAProcessThatEndedButWasNotReaped) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    const auto id = static_cast<unsigned long>(child);
    EXPECT_TRUE(
        wait_until([&] { return !process_start_time(id).has_value(); }, std::chrono::seconds(60), "the child to end"));
    EXPECT_TRUE(process_is_running(id)) << "the zombie was reaped already: the test proves nothing";
    int status = 0;
    waitpid(child, &status, 0);
}
#endif

}  // namespace
