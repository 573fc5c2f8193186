#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::optional<FileIdentity> identity_of(const fs::path& path) {
    std::error_code error;
    return file_identity(path, error);
}

TEST(FileIdentity, OneFileOrFolderHasOneIdentityWhateverThePathToIt) {
    TempFolder temp;
    write_file(temp / "a/file0", "x");
    write_file(temp / "a/file1", "x");
    fs::create_hard_link(temp / "a/file0", temp / "hard-link");

    ASSERT_TRUE(identity_of(temp / "a/file0").has_value());
    EXPECT_EQ(identity_of(temp / "a/file0"), identity_of(temp / "hard-link"));
    EXPECT_NE(identity_of(temp / "a/file0"), identity_of(temp / "a/file1"));
    EXPECT_EQ(identity_of(temp / "a"), identity_of(temp / "a/../a/."));
    EXPECT_NE(identity_of(temp / "a"), identity_of(temp.path()));

    std::error_code error;
    EXPECT_FALSE(file_identity(temp / "missing", error).has_value());
    EXPECT_TRUE(error);
}

TEST(FileIdentity, OnlyALinkIsALink) {
    TempFolder temp;
    write_file(temp / "a/file0", "x");
    EXPECT_FALSE(is_link(temp / "a"));
    EXPECT_FALSE(is_link(temp / "a/file0"));
    EXPECT_FALSE(is_link(temp / "missing"));
    std::error_code error;
    fs::create_directory_symlink(temp / "a", temp / "folder-link", error);
    if (error) GTEST_SKIP() << "this system makes no symbolic links";
    fs::create_symlink(temp / "nowhere", temp / "dangling");
    EXPECT_TRUE(is_link(temp / "folder-link"));
    EXPECT_TRUE(is_link(temp / "dangling"));
    EXPECT_EQ(identity_of(temp / "folder-link"), identity_of(temp / "a"));
}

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

TEST(EntryState, TellsWhatThePathItselfIsAndAFilesStamp) {
    TempFolder temp;
    write_file(temp / "a/file0", "x");
    std::error_code error;
    const auto kind_of = [&](const fs::path& path) {
        const std::optional<EntryState> state = entry_state(path, error);
        EXPECT_TRUE(state.has_value()) << path << ": " << error.message();
        return state ? state->kind : EntryKind::other;
    };
    EXPECT_EQ(kind_of(temp / "a"), EntryKind::folder);
    EXPECT_EQ(kind_of(temp / "a/file0"), EntryKind::file);
    EXPECT_EQ(kind_of(temp / "missing"), EntryKind::missing);
    EXPECT_EQ(entry_state(temp / "a/file0", error)->stamp, file_stamp(temp / "a/file0", error));

    fs::create_symlink(temp / "a/file0", temp / "file-link", error);
    if (error) GTEST_SKIP() << "this system makes no symbolic links";
    fs::create_directory_symlink(temp / "a", temp / "folder-link");
    EXPECT_EQ(kind_of(temp / "file-link"), EntryKind::link);
    EXPECT_EQ(kind_of(temp / "folder-link"), EntryKind::link);
}

}  // namespace
