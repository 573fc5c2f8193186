/*
 * Exercises listing, recursive removal, renaming, creation and single-file removal on real
 * temporary trees. Each test builds its own TempFolder, so none depends on what another left
 * behind. An operation that cannot be done as asked must throw LauncherError, and the tests then
 * look at the disk to see that nothing was lost. Tests that need links skip where links cannot be
 * made.
 */
#include "store/folder_ops.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/launcher_error.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Directory iteration has no specified order, so listings are sorted before they are compared.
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

TEST(RemoveTree, RemovesEverythingButNeverThroughALink) {
    TempFolder temp;
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    write_file(temp / "versions/v1/QUILLMERE.exe", "x");
    write_file(temp / "versions/v1/data/deep.bin", "x");
    write_file(temp / "outside/keep.txt", "keep");
    fs::create_directory_symlink(temp / "outside", temp / "versions/v1/link");
    fs::create_directory_symlink(temp / "outside", temp / "versions/linked-version");

    remove_tree(temp / "versions/v1");
    // Here the path itself is the link: the link must go while its target, checked through
    // keep.txt, stays.
    remove_tree(temp / "versions/linked-version");

    EXPECT_TRUE(fs::is_empty(temp / "versions"));
    EXPECT_EQ(read_file(temp / "outside/keep.txt"), "keep");
    EXPECT_THROW(remove_tree(temp / "versions/v1"), LauncherError);
}

TEST(RenameEntry, RefusesAnyExistingTargetEvenAnEmptyFolder) {
    TempFolder temp;
    write_file(temp / "saves/a/file0", "a");
    // An empty folder is the telling case, because a POSIX rename silently replaces an empty
    // target folder.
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
    // std::filesystem::remove would delete an empty folder as readily as a file, so remove_file
    // has to tell the two apart.
    fs::create_directory(temp / "data/folder");
    EXPECT_THROW(remove_file(temp / "data/folder"), LauncherError);
    EXPECT_TRUE(fs::is_directory(temp / "data/folder"));
}

}  // namespace
