/*
 * Checks that file_identity gives equal values for every tested path to one file or folder, hard
 * links and dot components included, and different values for different ones.
 */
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
    // Same bytes as file0, so an identity drawn from content would fail the inequality below.
    write_file(temp / "a/file1", "x");
    fs::create_hard_link(temp / "a/file0", temp / "hard-link");

    ASSERT_TRUE(identity_of(temp / "a/file0").has_value());
    EXPECT_EQ(identity_of(temp / "a/file0"), identity_of(temp / "hard-link"));
    EXPECT_NE(identity_of(temp / "a/file0"), identity_of(temp / "a/file1"));
    EXPECT_EQ(identity_of(temp / "a"), identity_of(temp / "a/../a/."));
    EXPECT_NE(identity_of(temp / "a"), identity_of(temp.path()));

    std::error_code error;
    // A missing file gives both an empty result and a set error code.
    EXPECT_FALSE(file_identity(temp / "missing", error).has_value());
    EXPECT_TRUE(error);
}

}  // namespace
