// The Windows side of the platform helpers an installation uses; their POSIX side is covered by
// the installation suites (tests/install).
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/creation_mask.h"
#include "platform/plain_file.h"
#include "platform/same_volume.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Writes text through the stream that create_plain_file opens. A failed ASSERT leaves only this
// helper, not the calling test, which then goes on to its own checks.
void write_through(const fs::path& file, const char* text) {
    std::FILE* stream = create_plain_file(file);
    ASSERT_NE(stream, nullptr) << file.string();
    std::fputs(text, stream);
    // Closing flushes the buffered text, so a failed write may show up only here.
    ASSERT_EQ(std::fclose(stream), 0);
}

TEST(WindowsPlainFile, ReplacesAFileAndALinkNeverWritingThroughIt) {
    TempFolder folder;
    // The old content is longer than the new, so a file that was not emptied would keep its tail.
    write_file(folder / "temp.zip", "the last download, longer than the next");
    write_through(folder / "temp.zip", "new");
    EXPECT_EQ(read_file(folder / "temp.zip"), "new");

    write_file(folder / "user.txt", "the user's");
    std::error_code error;
    fs::create_symlink(folder / "user.txt", folder / "linked.zip", error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    write_through(folder / "linked.zip", "download");
    // The link itself has been replaced by a plain file, and the file it led to keeps its text.
    EXPECT_FALSE(fs::is_symlink(folder / "linked.zip"));
    EXPECT_EQ(read_file(folder / "linked.zip"), "download");
    EXPECT_EQ(read_file(folder / "user.txt"), "the user's");
}

TEST(WindowsPlainFile, AFolderOfThatNameStaysAndTheOpenFails) {
    TempFolder folder;
    write_file(folder / "temp.zip" / "inside.txt", "kept");
    // The folder holds a file, so both the refusal and the survival of its content can be seen.
    EXPECT_EQ(create_plain_file(folder / "temp.zip"), nullptr);
    EXPECT_EQ(read_file(folder / "temp.zip" / "inside.txt"), "kept");
}

TEST(WindowsInstallHelpers, OneVolumeAndNoUmask) {
    TempFolder folder;
    fs::create_directories(folder / "versions");
    EXPECT_TRUE(on_same_volume(folder.path(), folder / "versions"));
    // A path that does not exist counts as not being on the same volume.
    EXPECT_FALSE(on_same_volume(folder.path(), folder / "missing"));
    EXPECT_EQ(file_creation_mask(), 0u);
}

}  // namespace
