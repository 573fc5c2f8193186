#include "archive/unpack.h"

#include <gtest/gtest.h>
#include <zip.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <map>
#include <string>
#include <vector>

#include "handmade_zip.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "release_server.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "unpack_fixture.h"

namespace fs = std::filesystem;

namespace {

// What a test expects under "versions": each file's relative path and content.
using Files = std::map<std::string, std::string>;

// Every file under `folder` with its content.
Files files_under(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
    }
    return files;
}

// The files of `expected` that are missing, differ, or were not expected, one line each.
std::vector<std::string> differences(const fs::path& folder, const Files& expected) {
    std::vector<std::string> found;
    const Files seen = files_under(folder);
    for (const auto& [name, content] : expected) {
        const auto it = seen.find(name);
        if (it == seen.end()) {
            found.push_back("missing " + name);
        } else if (it->second != content) {
            found.push_back("differs " + name + " (" + std::to_string(it->second.size()) + " bytes, " +
                            std::to_string(content.size()) + " expected)");
        }
    }
    for (const auto& [name, content] : seen) {
        if (!expected.contains(name)) found.push_back("unexpected " + name);
    }
    return found;
}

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

// Windows files have no Unix permission bits and no umask.
#ifndef _WIN32
// Sets the process's umask for one scope.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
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
    const ModeCase rows[] = {
        {022, 0100755, 0755}, {022, 0100644, 0644},  {022, 0100777, 0755}, {022, 0100666, 0644}, {022, 0104777, 0755},
        {022, 0106775, 0755}, {022, 0101777, 0755},  {022, 0100400, 0600}, {027, 0100777, 0750}, {077, 0100777, 0700},
        {077, 0100555, 0700}, {0177, 0100755, 0700}, {000, 0100777, 0777}, {022, 0, 0644},       {027, 0, 0640},
    };
    for (const ModeCase& row : rows) {
        const std::string where =
            "umask " + std::to_string(row.umask) + ", archive mode " + std::to_string(row.archive_mode);
        fs::remove_all(versions() / "v2.14");
        write_zip(archive(), {{"v2.14/file", "bytes", row.archive_mode}});
        {
            const ScopedUmask mask(row.umask);
            ASSERT_TRUE(unpack_archive(archive(), versions(), cancel)) << where;
        }
        struct stat info {};
        ASSERT_EQ(::stat((versions() / "v2.14/file").c_str(), &info), 0) << where;
        EXPECT_EQ(info.st_mode & 07777, row.expected) << where;
    }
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

// Folders at several depths, stored and deflated members, empty ones, folders named before and
// after their files, and two names of one path: the later member wins, as it would one by one.
TEST_F(UnpackTest, ManyMembersAcrossFoldersComeOutWhole) {
    std::vector<ZipMember> members;
    Files expected;
    for (int i = 0; i < 1500; ++i) {
        const std::string folder =
            "v2.14/" + std::to_string(i % 37) + (i % 3 == 0 ? "/deeper/" + std::to_string(i % 5) : "");
        const std::string name = folder + "/file" + std::to_string(i) + ".dat";
        const std::string content = i % 2 != 0 ? pseudo_random_bytes(i * 13 % 20000, i)
                                               : std::string(i * 7 % 30000, static_cast<char>('a' + i % 26));
        members.push_back({.name = name, .content = content, .unix_mode = 0100644, .stored = i % 5 == 0});
        expected[name] = content;
        if (i == 700) members.push_back({"v2.14/12/", "", 040755});
    }
    members.push_back({"v2.14/4/", "", 040755});
    members.push_back({"v2.14/only/folders/here/", "", 040755});
    members.push_back({"./v2.14/0/deeper//0/file0.dat", "given again"});
    expected["v2.14/0/deeper/0/file0.dat"] = "given again";

    ASSERT_TRUE(unpack(members));
    EXPECT_EQ(differences(versions(), expected), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(versions() / "v2.14/only/folders/here"));
}

// The large members are written first, each on a thread of its own, while the small ones in the
// same folder share the others.
TEST_F(UnpackTest, LargeMembersAmongManySmallOnesComeOutWhole) {
    std::string compressible(9 << 20, '\0');
    for (std::size_t i = 0; i < compressible.size(); ++i) compressible[i] = static_cast<char>('a' + (i / 4096) % 7);
    Files expected = {
        {"v2.14/pack0.pak", pseudo_random_bytes(12 << 20, 1)},
        {"v2.14/pack1.pak", pseudo_random_bytes(6 << 20, 2)},
        {"v2.14/pack2.pak", compressible},
    };
    std::vector<ZipMember> members;
    for (int i = 0; i < 800; ++i) {
        const std::string name = "v2.14/asset" + std::to_string(i) + ".dat";
        expected[name] = pseudo_random_bytes(1024 + i * 3, i + 10);
        members.push_back({name, expected[name]});
        if (i % 300 == 0) {
            const std::string pack = "v2.14/pack" + std::to_string(i / 300) + ".pak";
            members.push_back({.name = pack, .content = expected[pack], .unix_mode = 0100644, .stored = i == 300});
        }
    }

    ASSERT_TRUE(unpack(members));
    EXPECT_EQ(differences(versions(), expected), std::vector<std::string>{});
}

// Records other writers make: sizes and checksum after the data (a streaming writer's), and
// local headers with extra fields the central directory does not repeat, one of them longer than
// what a member's first read brings.
TEST_F(UnpackTest, LocalHeadersOfOtherWritersAreRead) {
    const std::string level = pseudo_random_bytes(200000, 3);
    write_file(archive(), handmade_zip({
                              {.name = "v2.14/QUILLMERE.exe", .content = "game", .data_descriptor = true},
                              {.name = "v2.14/level.dat", .content = level, .data_descriptor = true},
                              {.name = "v2.14/padded.txt", .content = "padded", .local_extra = unknown_extra_block(36)},
                              {.name = "v2.14/far.dat", .content = level, .local_extra = unknown_extra_block(65535)},
                          }));
    ASSERT_TRUE(unpack_archive(archive(), versions(), cancel));
    EXPECT_EQ(differences(versions(), {{"v2.14/QUILLMERE.exe", "game"},
                                       {"v2.14/level.dat", level},
                                       {"v2.14/padded.txt", "padded"},
                                       {"v2.14/far.dat", level}}),
              std::vector<std::string>{});
}

// Methods other than stored and deflated are left to libzip, which reads them under its lock
// while the other threads read their members themselves.
TEST_F(UnpackTest, MembersOfAnotherMethodAreReadByLibzip) {
    if (zip_compression_method_supported(ZIP_CM_BZIP2, 1) == 0) GTEST_SKIP() << "this libzip writes no bzip2";
    Files expected;
    for (int i = 0; i < 40; ++i) expected["v2.14/file" + std::to_string(i)] = pseudo_random_bytes(3000 + i, i);
    expected["v2.14/big.bz2.dat"] = pseudo_random_bytes(3 << 20, 99);
    int error = 0;
    zip_t* zip = zip_open(path_text(archive()).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, content] : expected) {
        const zip_int64_t index =
            zip_file_add(zip, name.c_str(), zip_source_buffer(zip, content.data(), content.size(), 0), 0);
        ASSERT_GE(index, 0) << zip_strerror(zip);
        const bool other = name.find("bz2") != std::string::npos || name.ends_with('7');
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), other ? ZIP_CM_BZIP2 : ZIP_CM_DEFLATE, 0);
    }
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);

    ASSERT_TRUE(unpack_archive(archive(), versions(), cancel));
    EXPECT_EQ(differences(versions(), expected), std::vector<std::string>{});
}

// Names that one file system takes as one file: on Windows, where case and trailing dots and
// blanks do not count, the archive's last member is that file, however the threads share the
// work; elsewhere each name is a file of its own. The first member is the larger one, so it would
// be written first, on a thread of its own, and finish last.
TEST_F(UnpackTest, NamesOfOneFileLeaveTheArchivesLastMember) {
    struct Row {
        const char* label;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"case", {"v2.14/Data.pak", "v2.14/data.pak"}},
        {"trailing dot", {"v2.14/file.", "v2.14/file"}},
        {"trailing blank and dot", {"v2.14/game.ini", "v2.14/GAME.INI .", "v2.14/Game.ini"}},
        {"folder case", {"v2.14/Maps/level.dat", "v2.14/maps/LEVEL.dat"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(versions());
        fs::create_directories(versions());
        std::vector<ZipMember> members;
        Files expected;
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            const std::string content = pseudo_random_bytes((3 << 20) - (i << 20), static_cast<std::uint32_t>(i));
            members.push_back({row.names[i], content});
            expected[row.names[i]] = content;
        }
        ASSERT_TRUE(unpack(members));
#ifdef _WIN32
        const Files found = files_under(versions());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found.begin()->second == members.back().content)
            << found.begin()->first << " does not hold the archive's last member";
#else
        EXPECT_EQ(differences(versions(), expected), std::vector<std::string>{});
#endif
    }
}

}  // namespace
