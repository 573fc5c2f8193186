#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/launcher_error.h"
#include "store/folder_ops.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ListFolders, ListsFoldersAndFolderLinksButNotFiles) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    fs::create_directories(temp / "versions/v1");
    fs::create_directories(temp / "elsewhere/v2");
    fs::create_directory_symlink(temp / "elsewhere/v2", temp / "versions/linked");
    write_file(temp / "versions/readme.txt", "x");
    fs::create_symlink(temp / "versions/readme.txt", temp / "versions/file-link");
    EXPECT_EQ(sorted(list_folders(temp / "versions")), (std::vector<std::string>{"linked", "v1"}));
}

TEST(ListFolders, EmptyFolderListsNothingAndMissingFolderFails) {
    TempFolder temp;
    fs::create_directory(temp / "saves");
    EXPECT_TRUE(list_folders(temp / "saves").empty());
    EXPECT_THROW(list_folders(temp / "missing"), LauncherError);
}

TEST(MergingCopy, ReplacesNamesakesKeepsOthersAndCopiesTimes) {
    TempFolder temp;
    write_file(temp / "from/file0", "new save");
    write_file(temp / "from/deep/nested.bin", "nested");
    write_file(temp / "to/file0", "old save, longer than the new one");
    write_file(temp / "to/only-here", "stays");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(temp / "from/file0", old_time);

    merging_copy(temp / "from", temp / "to");

    EXPECT_EQ(read_file(temp / "to/file0"), "new save");
    EXPECT_EQ(read_file(temp / "to/deep/nested.bin"), "nested");
    EXPECT_EQ(read_file(temp / "to/only-here"), "stays");
    // Against the time the source really holds: Windows keeps file times in 100 ns steps.
    EXPECT_EQ(fs::last_write_time(temp / "to/file0"), fs::last_write_time(temp / "from/file0"));
    EXPECT_LT(fs::last_write_time(temp / "to/file0"), old_time + std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(temp / "to/file0.quillmere-partial"));
}

TEST(MergingCopy, CreatesMissingDestinationWithParentsAndFollowsLinks) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "target/real.txt", "through a link");
    write_file(temp / "from/plain", "p");
    fs::create_symlink(temp / "target/real.txt", temp / "from/linked.txt");
    fs::create_directory_symlink(temp / "target", temp / "from/linked-folder");

    merging_copy(temp / "from", temp / "a/b/to");

    EXPECT_EQ(read_file(temp / "a/b/to/plain"), "p");
    EXPECT_FALSE(fs::is_symlink(temp / "a/b/to/linked.txt"));
    EXPECT_EQ(read_file(temp / "a/b/to/linked.txt"), "through a link");
    EXPECT_FALSE(fs::is_symlink(temp / "a/b/to/linked-folder"));
    EXPECT_EQ(read_file(temp / "a/b/to/linked-folder/real.txt"), "through a link");
}

TEST(MergingCopy, MissingSourceFailsBeforeWriting) {
    TempFolder temp;
    EXPECT_THROW(merging_copy(temp / "missing", temp / "to"), LauncherError);
    EXPECT_FALSE(fs::exists(temp / "to"));
}

// Root reads every file, so unreadable entries are made of what no user can copy: a link to
// nothing, and a folder standing where a file should land.
TEST(MergingCopy, FailingFilesDoNotStopTheOthersAndAreEachNamed) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "from/a-good", "a");
    fs::create_symlink(temp / "nowhere", temp / "from/dangling");
    write_file(temp / "from/blocked", "b");
    write_file(temp / "from/z-good", "z");
    fs::create_directories(temp / "to/blocked/inside");

    const std::string text = launcher_error_of([&] { merging_copy(temp / "from", temp / "to"); });

    EXPECT_NE(text.find("2 entries could not be copied"), std::string::npos) << text;
    EXPECT_NE(text.find("dangling"), std::string::npos) << text;
    EXPECT_NE(text.find("blocked"), std::string::npos) << text;
    EXPECT_EQ(read_file(temp / "to/a-good"), "a");
    EXPECT_EQ(read_file(temp / "to/z-good"), "z");
    EXPECT_TRUE(fs::is_directory(temp / "to/blocked/inside"));
}

TEST(MergingCopy, LeftoverOfAKilledCopyIsNotCopiedOn) {
    TempFolder temp;
    write_file(temp / "from/file0", "whole");
    write_file(temp / "from/file0.quillmere-partial", "half");
    merging_copy(temp / "from", temp / "to");
    EXPECT_EQ(read_file(temp / "to/file0"), "whole");
    EXPECT_FALSE(fs::exists(temp / "to/file0.quillmere-partial"));
}

TEST(MergingCopy, FolderLinkLoopIsReportedNotFollowedForEver) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "from/file", "f");
    fs::create_directory_symlink(temp / "from", temp / "from/again");
    EXPECT_THROW(merging_copy(temp / "from", temp / "to"), LauncherError);
    EXPECT_EQ(read_file(temp / "to/file"), "f");
}

TEST(FreshCopy, OntoAnExistingFolderWritesNothing) {
    TempFolder temp;
    write_file(temp / "from/file0", "new");
    fs::create_directory(temp / "to");
    EXPECT_THROW(fresh_copy(temp / "from", temp / "to"), LauncherError);
    EXPECT_TRUE(fs::is_empty(temp / "to"));

    fresh_copy(temp / "from", temp / "fresh");
    EXPECT_EQ(read_file(temp / "fresh/file0"), "new");
}

TEST(RemoveTree, RemovesEverythingButNeverThroughALink) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "versions/v1/QUILLMERE.exe", "x");
    write_file(temp / "versions/v1/data/deep.bin", "x");
    write_file(temp / "outside/keep.txt", "keep");
    fs::create_directory_symlink(temp / "outside", temp / "versions/v1/link");
    fs::create_directory_symlink(temp / "outside", temp / "versions/linked-version");

    remove_tree(temp / "versions/v1");
    remove_tree(temp / "versions/linked-version");

    EXPECT_TRUE(fs::is_empty(temp / "versions"));
    EXPECT_EQ(read_file(temp / "outside/keep.txt"), "keep");
    EXPECT_THROW(remove_tree(temp / "versions/v1"), LauncherError);
}

TEST(RenameEntry, RefusesAnyExistingTargetEvenAnEmptyFolder) {
    TempFolder temp;
    write_file(temp / "saves/a/file0", "a");
    fs::create_directory(temp / "saves/renamed");
    EXPECT_THROW(rename_entry(temp / "saves/a", temp / "saves/renamed"), LauncherError);
    EXPECT_EQ(read_file(temp / "saves/a/file0"), "a");
    EXPECT_TRUE(fs::is_empty(temp / "saves/renamed"));

    fs::remove(temp / "saves/renamed");
    rename_entry(temp / "saves/a", temp / "saves/renamed");
    EXPECT_EQ(read_file(temp / "saves/renamed/file0"), "a");
    EXPECT_THROW(rename_entry(temp / "saves/a", temp / "saves/b"), LauncherError);
}

TEST(CreateFolderAndRemoveFile, FailOnWhatIsOrIsNotThere) {
    TempFolder temp;
    create_folder(temp / "saves/new/slot");
    EXPECT_TRUE(fs::is_directory(temp / "saves/new/slot"));
    EXPECT_THROW(create_folder(temp / "saves/new/slot"), LauncherError);

    write_file(temp / "data/file0", "x");
    remove_file(temp / "data/file0");
    EXPECT_FALSE(fs::exists(temp / "data/file0"));
    EXPECT_THROW(remove_file(temp / "data/file0"), LauncherError);
    fs::create_directory(temp / "data/folder");
    EXPECT_THROW(remove_file(temp / "data/folder"), LauncherError);
    EXPECT_TRUE(fs::is_directory(temp / "data/folder"));
}

}  // namespace
