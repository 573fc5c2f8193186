#include "install/unpack.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/launcher_error.h"
#include "release_server.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class UnpackTest : public testing::Test {
  protected:
    void SetUp() override { fs::create_directories(versions()); }

    fs::path versions() const { return launcher / "versions"; }
    fs::path archive() const { return launcher / "temp.zip"; }

    bool unpack(const std::vector<ZipMember>& members) {
        write_zip(archive(), members);
        return unpack_archive(archive(), versions(), cancel);
    }

    // Every entry under the launcher folder except the archive, relative to it.
    std::vector<std::string> entries_outside_versions() const {
        std::vector<std::string> outside;
        for (const auto& entry : fs::recursive_directory_iterator(launcher.path())) {
            const fs::path relative = fs::relative(entry.path(), launcher.path());
            if (relative == "temp.zip" || relative == "versions" || *relative.begin() == "versions") continue;
            outside.push_back(relative.string());
        }
        return outside;
    }

    TempFolder launcher;
    std::atomic<bool> cancel{false};
};

TEST_F(UnpackTest, HostileMemberNamesAllLandInsideVersions) {
    ASSERT_TRUE(unpack({
        {"../escaped.txt", "parent"},
        {"../../../../../../tmp/far.txt", "far"},
        {"/absolute.txt", "absolute"},
        {"C:\\drive.txt", "drive"},
        {"C:/Windows/system.ini", "drive with slash"},
        {"v2.14//./data/./a.dat", "dots"},
        {"v2.14\\back\\slash.txt", "backslash"},
        {"./../", "", 040755},
        {"", "nameless"},
    }));

    EXPECT_EQ(read_file(versions() / "escaped.txt"), "parent");
    EXPECT_EQ(read_file(versions() / "tmp/far.txt"), "far");
    EXPECT_EQ(read_file(versions() / "absolute.txt"), "absolute");
    EXPECT_EQ(read_file(versions() / "drive.txt"), "drive");
    EXPECT_EQ(read_file(versions() / "Windows/system.ini"), "drive with slash");
    EXPECT_EQ(read_file(versions() / "v2.14/data/a.dat"), "dots");
    EXPECT_EQ(read_file(versions() / "v2.14/back/slash.txt"), "backslash");
    EXPECT_EQ(entries_outside_versions(), std::vector<std::string>{});
}

TEST_F(UnpackTest, LinkMembersAreWrittenAsFilesAndNeverFollowed) {
    EXPECT_TRUE(unpack({
        {"v2.14/passwd", "/etc/passwd", 0120777},
        {"v2.14/up", "../..", 0120777},
    }));
    EXPECT_FALSE(fs::is_symlink(versions() / "v2.14/passwd"));
    EXPECT_EQ(read_file(versions() / "v2.14/passwd"), "/etc/passwd");
    EXPECT_EQ(read_file(versions() / "v2.14/up"), "../..");

    // A member under what is now a file fails rather than writing anywhere else.
    EXPECT_THROW(unpack({{"v2.14/up/escaped.txt", "through the link"}}), LauncherError);
    EXPECT_EQ(entries_outside_versions(), std::vector<std::string>{});
}

TEST_F(UnpackTest, NeverWritesThroughLinkLeadingOutside) {
    if (!makes_links(launcher.path())) GTEST_SKIP() << no_links;
    fs::create_directories(launcher / "elsewhere");
    fs::create_directory_symlink(launcher / "elsewhere", versions() / "v2.14");
    write_file(launcher / "secret.txt", "keep me");
    fs::create_directories(versions() / "inside");
    fs::create_symlink(launcher / "secret.txt", versions() / "inside/file.txt");

    // A file whose name is a link is replaced by the file, the link's target untouched.
    EXPECT_TRUE(unpack({{"inside/file.txt", "new content"}}));
    EXPECT_FALSE(fs::is_symlink(versions() / "inside/file.txt"));
    EXPECT_EQ(read_file(versions() / "inside/file.txt"), "new content");
    EXPECT_EQ(read_file(launcher / "secret.txt"), "keep me");

    // A folder on the way that is a link out of "versions" stops the unpacking.
    EXPECT_THROW(unpack({{"v2.14/QUILLMERE.exe", "game"}}), LauncherError);
    EXPECT_TRUE(fs::is_empty(launcher / "elsewhere"));
}

TEST_F(UnpackTest, LinkInsideVersionsMayBeFollowed) {
    if (!makes_links(launcher.path())) GTEST_SKIP() << no_links;
    fs::create_directories(versions() / "real");
    fs::create_directory_symlink(versions() / "real", versions() / "alias");
    EXPECT_TRUE(unpack({{"alias/a.txt", "via alias"}}));
    EXPECT_EQ(read_file(versions() / "real/a.txt"), "via alias");
}

// Windows files have no Unix permission bits to keep.
#ifndef _WIN32
TEST_F(UnpackTest, KeepsPermissionBitsButNeverSpecialBits) {
    ASSERT_TRUE(unpack({
        {"v2.14/QUILLMERE.exe", "game", 0100755},
        {"v2.14/readme.txt", "text", 0100644},
        {"v2.14/setuid", "sneaky", 0104777},
        {"v2.14/no_unix_attributes.txt", "dos", 0},
    }));
    const auto mode = [&](const char* name) {
        struct stat info {};
        EXPECT_EQ(::stat((versions() / name).c_str(), &info), 0) << name;
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode("v2.14/QUILLMERE.exe"), 0755u);
    EXPECT_EQ(mode("v2.14/readme.txt"), 0644u);
    EXPECT_EQ(mode("v2.14/setuid"), 0777u);
    EXPECT_EQ(mode("v2.14/no_unix_attributes.txt") & 0700, 0600u);
}
#endif

TEST_F(UnpackTest, ReplacesFilesOfSameNameAndKeepsOthers) {
    write_file(versions() / "v2.14/QUILLMERE.exe", "old game, much longer than the new one");
    write_file(versions() / "v2.14/mods/mine.txt", "user's own");
    ASSERT_TRUE(unpack({{"v2.14/QUILLMERE.exe", "new game"}}));
    EXPECT_EQ(read_file(versions() / "v2.14/QUILLMERE.exe"), "new game");
    EXPECT_EQ(read_file(versions() / "v2.14/mods/mine.txt"), "user's own");
}

TEST_F(UnpackTest, LargeMemberIsStreamedWhole) {
    std::string big(20 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    ASSERT_TRUE(unpack({{"v2.14/big.pak", big}}));
    EXPECT_EQ(read_file(versions() / "v2.14/big.pak"), big);
}

TEST_F(UnpackTest, NotAZipFails) {
    write_file(archive(), "<html>not an archive</html>");
    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });
    EXPECT_NE(failure.find("not a ZIP archive"), std::string::npos)
        << (failure.empty() ? "a page was unpacked" : failure);
    EXPECT_TRUE(fs::is_empty(versions()));
}

TEST_F(UnpackTest, CancelStopsBetweenMembers) {
    cancel.store(true);
    EXPECT_FALSE(unpack(release_members("v2.14")));
    EXPECT_TRUE(fs::is_empty(versions()));
}

}  // namespace
