#include "platform/file_stamp.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace {

// A copy that sets a file's time from the stamp it read must find that very stamp again: to the
// nanosecond here, to the 100 ns step on Windows.
TEST(FileStamp, ATimeSetFromAStampReadsBackAsThatStamp) {
    TempFolder temp;
    write_file(temp / "file0", "twelve bytes");
    std::error_code error;
    // One scale for the clock and the file system, wide enough for today's times.
    const std::chrono::nanoseconds written = file_stamp(temp / "file0", error).value().modified;
    EXPECT_LT(std::chrono::abs(written - stamp_clock_now()), std::chrono::minutes(1));
    EXPECT_LT(std::chrono::abs(stamp_clock_now() - std::chrono::system_clock::now().time_since_epoch()),
              std::chrono::minutes(1));
    const std::chrono::nanoseconds old_time =
        stamp_clock_now() - std::chrono::hours(30) + std::chrono::nanoseconds(4321);
    ASSERT_TRUE(set_modified_time(temp / "file0", old_time, error)) << error.message();
    const std::optional<FileStamp> stamp = file_stamp(temp / "file0", error);
    ASSERT_TRUE(stamp.has_value()) << error.message();
    EXPECT_EQ(stamp->size, 12u);
    EXPECT_EQ(stamp->modified.count() / 100, old_time.count() / 100);

    write_file(temp / "file1", "other bytes!");
    ASSERT_TRUE(set_modified_time(temp / "file1", stamp->modified, error)) << error.message();
    EXPECT_EQ(file_stamp(temp / "file1", error), stamp);

    EXPECT_FALSE(set_modified_time(temp / "missing", old_time, error));
    EXPECT_TRUE(error);
}

}  // namespace
