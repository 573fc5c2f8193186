/*
 * Checks that a FolderLock keeps its folder to one holder at a time, that a refusal explains
 * itself, and that the hold follows the object when it is moved. Failed attempts are made through
 * launcher_error_of, which gives the error's text, or an empty string when the lock was taken.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The lock is per open file, so a second one in this very process stands in for a second
// launcher (the executable's own test starts two).
TEST(FolderLock, IsHeldByOneAtATimeAndFreedWhenItsHolderGoes) {
    TempFolder launcher;
    FolderLock first(launcher.path());
    EXPECT_TRUE(fs::is_regular_file(launcher / folder_lock_file_name));

    const std::string refusal = launcher_error_of([&] { FolderLock second(launcher.path()); });
    EXPECT_EQ(refusal, "lock launcher folder \"" + launcher.path().string() +
                           "\": another Quillmere Launcher is already running in this folder (it holds \"" +
                           (launcher / folder_lock_file_name).string() + "\"); use that one, or quit it first");

    // Moving hands the hold over without a gap: the next attempt must still be refused.
    FolderLock moved = std::move(first);
    EXPECT_NE(launcher_error_of([&] { FolderLock second(launcher.path()); }), "");
    // Assigning an empty lock drops the one held, so the folder can be locked again.
    moved = FolderLock();
    EXPECT_EQ(launcher_error_of([&] { FolderLock again(launcher.path()); }), "");

    TempFolder other;
    const FolderLock elsewhere(other.path());
    EXPECT_EQ(launcher_error_of([&] { FolderLock again(launcher.path()); }), "") << "one folder's lock holds another";
}

TEST(FolderLock, AFolderThatCannotHoldTheLockFileFailsSayingWhy) {
    TempFolder temp;
    const std::string failure = launcher_error_of([&] { FolderLock lock(temp / "missing"); });
    // A match at position 0 checks the beginning only; the rest is the system's own wording.
    EXPECT_EQ(failure.rfind("lock launcher folder \"" + (temp / "missing").string() + "\": cannot open \"", 0), 0u)
        << failure;
}

}  // namespace
