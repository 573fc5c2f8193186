/*
 * Builds small ZIP archives, unpacks them below versions() and reads the disk back to see what was
 * written, replaced or refused. Well-formed archives go through the fixture's unpack; those whose
 * headers lie about sizes or share data are laid out by handmade_zip and handed to unpack_archive
 * directly. A refusal arrives as a LauncherError whose text is searched, while a cancelled run
 * returns false. Files stay in versions() from one call to the next within a test, so a test that
 * unpacks twice clears them when the second result must stand alone.
 */
#include "install/unpack.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "handmade_zip.h"
#include "platform/launcher_error.h"
#include "release_server.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "unpack_fixture.h"

namespace fs = std::filesystem;

namespace {

// Parent steps, leading slashes and drive prefixes are dropped and backslashes separate folders,
// so "C:\drive.txt" lands as drive.txt. The last two names leave no path at all; they must neither
// fail the unpacking nor put anything outside.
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
    // The 0120000 part of the mode marks a symbolic link, and a ZIP keeps a link's target as the
    // member's content. The target text is therefore what the plain file must hold.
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
    // Making symbolic links can need a privilege, as on Windows, so the test is skipped where they
    // cannot be made.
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
    // The exception alone would not show that the program stayed out of the linked folder; its
    // emptiness does.
    EXPECT_TRUE(fs::is_empty(launcher / "elsewhere"));
}

TEST_F(UnpackTest, LinkInsideVersionsMayBeFollowed) {
    if (!makes_links(launcher.path())) GTEST_SKIP() << no_links;
    fs::create_directories(versions() / "real");
    fs::create_directory_symlink(versions() / "real", versions() / "alias");
    // What counts is where a link leads: this one ends inside versions(), so the member is written
    // through it.
    EXPECT_TRUE(unpack({{"alias/a.txt", "via alias"}}));
    EXPECT_EQ(read_file(versions() / "real/a.txt"), "via alias");
}

// Windows files have no Unix permission bits and no umask.
#ifndef _WIN32
// Sets the process's umask for one scope.
class ScopedUmask {
  public:
    // umask() returns the mask it replaces, so one call both sets the new one and saves the old.
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    // A copy would restore the saved mask a second time, perhaps after another scope had set its
    // own.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t saved_;
};

struct ModeCase {
    unsigned umask;
    std::uint32_t archive_mode;  // 0: the archive records no Unix attributes
    unsigned expected;
};

// The archive's permission bits less the umask for the group and the others; the owner's bits as
// the archive has them, plus read and write; never setuid, setgid or sticky.
TEST_F(UnpackTest, ModesAreTheArchivesLessTheUmask) {
    // With umask 022, 0104777 loses setuid and the write bits of group and others: 0755. With 077,
    // 0555 gains owner write and loses the rest: 0700. Umask 0177 takes nothing from the owner, so
    // 0755 gives 0700. An archive without modes behaves like 0666: 0644 under 022, 0640 under 027.
    const ModeCase rows[] = {
        {022, 0100755, 0755}, {022, 0100644, 0644},  {022, 0100777, 0755}, {022, 0100666, 0644}, {022, 0104777, 0755},
        {022, 0106775, 0755}, {022, 0101777, 0755},  {022, 0100400, 0600}, {027, 0100777, 0750}, {077, 0100777, 0700},
        {077, 0100555, 0700}, {0177, 0100755, 0700}, {000, 0100777, 0777}, {022, 0, 0644},       {027, 0, 0640},
    };
    for (const ModeCase& row : rows) {
        // Both numbers print in decimal: umask 022 reads as 18.
        const std::string where =
            "umask " + std::to_string(row.umask) + ", archive mode " + std::to_string(row.archive_mode);
        // The file must be created anew in each row, or its mode could be left from the row
        // before.
        fs::remove_all(versions() / "v2.14");
        write_zip(archive(), {{"v2.14/file", "bytes", row.archive_mode}});
        {
            // The umask belongs to the whole process, so it is changed for the unpacking alone;
            // the destructor restores it even when the ASSERT returns early.
            const ScopedUmask mask(row.umask);
            ASSERT_TRUE(unpack_archive(archive(), versions(), cancel)) << where;
        }
        struct stat info {};
        ASSERT_EQ(::stat((versions() / "v2.14/file").c_str(), &info), 0) << where;
        // 07777 strips the file type but keeps setuid, setgid and sticky, so one of those slipping
        // through would fail the row.
        EXPECT_EQ(info.st_mode & 07777, row.expected) << where;
    }
}
#endif

// Entries that read the same bytes would each be unpacked again: a small archive could then fill
// any disk. Their packed sizes add up to more than the archive holds.
TEST_F(UnpackTest, OverlappingMembersAreRefusedBeforeAnythingIsWritten) {
    const std::string game = pseudo_random_bytes(64 << 10);
    // The same names and bytes, each member with data of its own, must unpack first; the refusal
    // below then comes from the sharing and not from the way the archive is built.
    write_file(archive(), handmade_zip({{"v2.14/QUILLMERE.exe", game}, {"v2.14/copy.bin", game}}));
    ASSERT_TRUE(unpack_archive(archive(), versions(), cancel)) << "the hand-written archive itself is sound";
    EXPECT_EQ(read_file(versions() / "v2.14/copy.bin"), game);
    // Cleared so that the final emptiness check speaks of the second archive only.
    fs::remove_all(versions() / "v2.14");

    write_file(archive(),
               handmade_zip({{"v2.14/QUILLMERE.exe", game}, {.name = "v2.14/copy.bin", .content = "", .data_of = 0}}));
    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });
    EXPECT_NE(failure.find("malformed archive: its members' data overlap"), std::string::npos)
        << (failure.empty() ? "an overlapping archive was unpacked" : failure);
    EXPECT_TRUE(fs::is_empty(versions()));
}

TEST_F(UnpackTest, MemberYieldingMoreThanItDeclaresFails) {
    // The member inflates to 1,048,576 bytes but declares 1000.
    write_file(archive(),
               handmade_zip(
                   {{.name = "v2.14/QUILLMERE.exe", .content = pseudo_random_bytes(1 << 20), .declared_size = 1000}}));
    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });
    EXPECT_NE(failure.find("holds more than the 1000 bytes it declares"), std::string::npos)
        << (failure.empty() ? "the member was unpacked whole" : failure);
    std::error_code error;
    // On a missing file this file_size returns the largest value of its type, so the check passes
    // only if a file is there and holds at most 1000 bytes.
    EXPECT_LE(fs::file_size(versions() / "v2.14/QUILLMERE.exe", error), 1000u);
}

TEST_F(UnpackTest, ReplacesFilesOfSameNameAndKeepsOthers) {
    // The old content is longer than the new, so writing over it without truncating would leave a
    // visible tail.
    write_file(versions() / "v2.14/QUILLMERE.exe", "old game, much longer than the new one");
    write_file(versions() / "v2.14/mods/mine.txt", "user's own");
    ASSERT_TRUE(unpack({{"v2.14/QUILLMERE.exe", "new game"}}));
    EXPECT_EQ(read_file(versions() / "v2.14/QUILLMERE.exe"), "new game");
    EXPECT_EQ(read_file(versions() / "v2.14/mods/mine.txt"), "user's own");
}

TEST_F(UnpackTest, LargeMemberIsStreamedWhole) {
    std::string big(20 * 1024 * 1024 + 17, '\0');
    // Each byte is bits 13 to 20 of the product, so the pattern repeats only every 2 MiB and data
    // shifted by less does not compare equal.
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
    // Set before the call, so the run must give up without writing a single member, and say so by
    // returning false rather than by throwing.
    cancel.store(true);
    EXPECT_FALSE(unpack(release_members("v2.14")));
    EXPECT_TRUE(fs::is_empty(versions()));
}

}  // namespace
