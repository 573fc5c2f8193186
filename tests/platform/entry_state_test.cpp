/*
 * Checks that a path is judged by what it is itself, so that a link counts as a link whatever it
 * leads to, and that a file's stamp comes with its state. Both tests look at plain entries first
 * and skip the remainder where symbolic links cannot be made.
 */
#include "platform/entry_state.h"

#include <gtest/gtest.h>

#include "platform/file_identity.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::optional<FileIdentity> identity_of(const fs::path& path) {
    std::error_code error;
    return file_identity(path, error);
}

TEST(IsLink, OnlyALinkIsALinkAndItLeadsWhereItsTargetIs) {
    TempFolder temp;
    write_file(temp / "a/file0", "x");
    EXPECT_FALSE(is_link(temp / "a"));
    EXPECT_FALSE(is_link(temp / "a/file0"));
    EXPECT_FALSE(is_link(temp / "missing"));
    std::error_code error;
    fs::create_directory_symlink(temp / "a", temp / "folder-link", error);
    if (error) GTEST_SKIP() << "this system makes no symbolic links";
    // The target does not exist, so a check that followed the link would find nothing to report.
    fs::create_symlink(temp / "nowhere", temp / "dangling");
    EXPECT_TRUE(is_link(temp / "folder-link"));
    EXPECT_TRUE(is_link(temp / "dangling"));
    EXPECT_EQ(identity_of(temp / "folder-link"), identity_of(temp / "a"));
}

TEST(EntryState, TellsWhatThePathItselfIsAndAFilesStamp) {
    TempFolder temp;
    write_file(temp / "a/file0", "x");
    std::error_code error;
    // A failed lookup is recorded and answered as `other`, a kind no check below expects, so the
    // empty optional is never dereferenced here. A missing path must still give a state.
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
