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

}  // namespace
