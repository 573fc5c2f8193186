/*
 * Installs a release from a local test server, damages the installed files and checks what
 * repair_version mends, leaves alone or refuses. Installing leaves a version record in the store;
 * a repair compares the files with it and takes lost bytes from another installed version or, by
 * Range requests, from the release archive. The server's request counts, taken before and after,
 * tell whether the network was used. A repair that cannot succeed throws a LauncherError of kind
 * version_unrepaired with a note in French, so the tests check both the error and the files left
 * on disk.
 */
#include "install/version_repair.h"

#include <gtest/gtest.h>

#include <functional>

#include "install_fixture.h"
#include "platform/file_stamp.h"
#include "platform/launcher_error.h"
#include "store/version_record.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/random_bytes.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A release with a large deflated file (many parts to inflate), a stored one, a program and a
// file in a sub-folder.
std::vector<ZipMember> repair_release(const std::string& tag) {
    // The two extra members go after those of release_members. A test below changes a member by
    // its index, so the order matters.
    std::vector<ZipMember> members = release_members(tag);
    // Random bytes hardly deflate while the run of 'z' shrinks to almost nothing, so the 1,000,000
    // byte file still takes roughly 700,000 in the archive.
    members.push_back({tag + "/data/big.pak", pseudo_random_bytes(700'000) + std::string(300'000, 'z')});
    members.push_back({tag + "/data/stored.bin", pseudo_random_bytes(20'000, 7), 0100644, true});
    return members;
}

// Moves the modification time of `file` by `shift`, so that its stamp no longer matches.
void shift_time(const fs::path& file, std::chrono::nanoseconds shift) {
    std::error_code error;
    const std::optional<FileStamp> stamp = file_stamp(file, error);
    // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
    ASSERT_TRUE(stamp) << error.message();
    ASSERT_TRUE(set_modified_time(file, stamp->modified + shift, error)) << error.message();
}

// `file` rewritten with `content`, its time put back as it was.
void rewrite_keeping_time(const fs::path& file, const std::string& content) {
    std::error_code error;
    // The stamp has to be read before the write, which gives the file a new time.
    const std::optional<FileStamp> stamp = file_stamp(file, error);
    ASSERT_TRUE(stamp) << error.message();
    write_file(file, content);
    ASSERT_TRUE(set_modified_time(file, stamp->modified, error)) << error.message();
}

class VersionRepairTest : public InstallFixture {
  protected:
    // Installs release `tag` as `name`, served with ranges under an ETag.
    void install_release(const std::string& name, const std::string& tag) {
        write_zip(scratch / (tag + ".zip"), repair_release(tag));
        // The quotes are part of an ETag's value, hence the escaped ones. Tests that serve the
        // release again must repeat them exactly to be taken for the same archive.
        server->serve_ranges(tag, read_file(scratch / (tag + ".zip")), {.etag = "\"" + tag + "\""});
        // Descriptor 1 is the standard output: what the installation prints is captured until this
        // helper returns.
        const CapturedOutput quiet(1);
        ASSERT_EQ(install_version(store(), name, tag, settings(), {}, cancel), InstallOutcome::installed);
    }

    // Tests write paths with '/'; make_preferred turns them into the platform's separators, which
    // changes nothing outside Windows.
    fs::path file(const std::string& version, const std::string& path) const {
        return store().version(version) / fs::path(path).make_preferred();
    }

    std::string installed(const std::string& path) const { return read_file(file("v", path)); }

    // The bytes the release gave each file, read once installed.
    std::map<std::string, std::string> release_files() const {
        std::map<std::string, std::string> files;
        // This list has to follow repair_release by hand: a file missing from it would not be
        // compared after a repair.
        for (const char* path : {"QUILLMERE.exe", "data/level1.dat", "readme.txt", "data/big.pak", "data/stored.bin"})
            files[path] = installed(path);
        return files;
    }

    RepairOutcome repair(const std::string& name = "v") { return repair_version(store(), name, settings(), cancel); }

    // The failure a repair of "v" threw.
    LauncherError repair_failure() {
        try {
            (void)repair();
        } catch (const LauncherError& failure) {
            return failure;
        }
        // ADD_FAILURE records the failure and goes on, so a value must still be returned.
        ADD_FAILURE() << "the repair did not fail";
        return LauncherError("none", "none", "none");
    }

    // Range requests the server saw for `tag` since the installation.
    int range_requests(const std::string& tag) const {
        // Counts every request with a Range that the server has kept for the tag, whoever made it,
        // so callers compare a count taken before with one taken after.
        int count = 0;
        for (const SeenRequest& seen : server->requests_seen(tag)) count += seen.range.empty() ? 0 : 1;
        return count;
    }

    TempFolder scratch;
    std::atomic<bool> cancel{false};
};

struct BrokenCase {
    const char* label;
    const char* path;
    std::function<void(const fs::path& file)> damage;
    // A row that gives no list expects its damaged file alone. `path` must stay declared above,
    // since members are initialised in the order of their declaration.
    std::vector<std::string> repaired = {path};
};

// Each way a file of the version can break, mended from the release by Range.
TEST_F(VersionRepairTest, MissingAndChangedFilesAreFetchedAgainByRange) {
    // The rows share one installation and run in order, so each one relies on the row before
    // having been mended completely.
    const BrokenCase cases[] = {
        {"truncated, deflated", "data/big.pak", [](const fs::path& f) { fs::resize_file(f, 1000); }},
        {"truncated, stored", "data/stored.bin", [](const fs::path& f) { fs::resize_file(f, 10); }},
        {"deleted", "readme.txt", [](const fs::path& f) { fs::remove(f); }},
        {"deleted with its folder",
         "data/level1.dat",
         [](const fs::path& f) { fs::remove_all(f.parent_path()); },
         {"data/level1.dat", "data/big.pak", "data/stored.bin"}},
        {"the program deleted", "QUILLMERE.exe", [](const fs::path& f) { fs::remove(f); }},
        {"same size, other bytes, another time", "data/level1.dat",
         [](const fs::path& f) {
             write_file(f, std::string(5000, 'X'));
             // The rewrite may fall so close to the installation that the time hardly differs;
             // five seconds more make the stamp differ for certain.
             shift_time(f, 5s);
         }},
        {"a folder in its place", "readme.txt",
         [](const fs::path& f) {
             // The file has to go first, as a folder cannot be created under a name already taken.
             fs::remove(f);
             fs::create_directory(f);
         }},
    };
    install_release("v", "r1");
    // Read before the first damage, these bytes are the reference for every row.
    const std::map<std::string, std::string> release = release_files();
    for (const BrokenCase& row : cases) {
        SCOPED_TRACE(row.label);
        const int requests_before = range_requests("r1");
        row.damage(file("v", row.path));

        RepairOutcome outcome;
        try {
            outcome = repair();
        } catch (const LauncherError& failure) {
            // Made a std::string because comparing two const char* would compare addresses and not
            // the text.
            if (std::string(row.label) == "a folder in its place") {
                // A folder is never replaced: the player must have made it. The version is refused.
                EXPECT_EQ(failure.kind(), FailureKind::version_unrepaired);
                EXPECT_EQ(failure.note(), "un dossier est à la place du fichier readme.txt");
                // Once the empty folder is gone the file is merely missing, so the second repair
                // fetches it and the row goes through the same checks as the others.
                fs::remove(file("v", row.path));
                outcome = repair();
            } else {
                ADD_FAILURE() << failure.what();
                // There is no outcome to check after an unexpected failure, so the row ends here.
                continue;
            }
        }

        EXPECT_TRUE(outcome.checked);
        // Vectors compare element by element, so the order of the repaired files counts as well as
        // their names.
        EXPECT_EQ(outcome.repaired, row.repaired);
        for (const auto& [path, bytes] : release) EXPECT_EQ(installed(path), bytes) << path;
        EXPECT_GE(range_requests("r1"), requests_before + 1) << "fetched by Range";
        // This also shows that the record agrees with the files just written; otherwise they would
        // be found broken again.
        EXPECT_EQ(repair().repaired, std::vector<std::string>{}) << "a second look finds it whole";
    }
#ifndef _WIN32
    EXPECT_NE(fs::status(file("v", "QUILLMERE.exe")).permissions() & fs::perms::owner_exec, fs::perms::none)
        << "the program is one again";
#endif
    const TreeSnapshot after = snapshot_tree(store().version("v"));
    for (const auto& [path, state] : after) {
        EXPECT_EQ(path.find("quillmere-partial"), std::string::npos) << "left beside the version: " << path;
    }
}

TEST_F(VersionRepairTest, ATouchedFileWithItsOwnBytesIsKeptAndRecordedAnew) {
    install_release("v", "r1");
    shift_time(file("v", "data/big.pak"), 7s);
    // All requests are counted here, not just those with a Range: the bytes on disk are the
    // recorded ones, so the server must not be asked at all.
    const int requests_before = server->requests("r1");

    const RepairOutcome outcome = repair();

    EXPECT_TRUE(outcome.repaired.empty());
    EXPECT_EQ(server->requests("r1"), requests_before);
    // Read back from disk, because the next start sees the saved record and not what this repair
    // held in memory.
    const std::optional<VersionRecord> record = read_version_record(version_record_path(store(), "v"));
    ASSERT_TRUE(record);
    EXPECT_TRUE(check_version_files(store().version("v"), *record).retimed.empty())
        << "the record has the file's new time: the next Run reads it no more";
}

// The cheap look trusts a file whose size and time are the recorded ones: only a file touched
// that way escapes it, and a file whose time moved is read whole.
TEST_F(VersionRepairTest, OnlyAFileWhoseSizeOrTimeChangedIsRead) {
    install_release("v", "r1");
    rewrite_keeping_time(file("v", "readme.txt"), "release r2");  // same size, same time
    const std::optional<VersionRecord> record = read_version_record(version_record_path(store(), "v"));
    ASSERT_TRUE(record);
    // check_version_files is called directly: an empty `retimed` shows the file was not even
    // singled out for reading, which an empty repair list would not tell.
    const VersionCheck check = check_version_files(store().version("v"), *record);
    EXPECT_TRUE(check.broken.empty());
    EXPECT_TRUE(check.retimed.empty());
}

TEST_F(VersionRepairTest, AFileThePlayerAddedStays) {
    install_release("v", "r1");
    write_file(file("v", "mods/mine.pak"), "my mod");
    write_file(file("v", "data/extra.dat"), "mine too");
    // Something must be broken, or the repair would have no reason to write into the version and
    // the added files would prove little.
    fs::remove(file("v", "readme.txt"));

    const RepairOutcome outcome = repair();

    EXPECT_EQ(outcome.repaired, std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(read_file(file("v", "mods/mine.pak")), "my mod");
    EXPECT_EQ(read_file(file("v", "data/extra.dat")), "mine too");
}

TEST_F(VersionRepairTest, AFileIsCopiedFromAnotherVersionThatHoldsItsBytes) {
    // Both versions come from the same release, so "a" holds exactly the bytes recorded for "v".
    install_release("a", "r1");
    install_release("v", "r1");
    fs::resize_file(file("v", "data/big.pak"), 3);
    // The release is gone from the server: only the other version can give the file back.
    server->handle("r1", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    // An unchanged count proves more than a successful repair: the other version was used without
    // first trying the server, which would have answered 404.
    const int requests_before = server->requests("r1");

    const RepairOutcome outcome = repair();

    EXPECT_EQ(outcome.repaired, std::vector<std::string>{"data/big.pak"});
    EXPECT_EQ(installed("data/big.pak"), read_file(file("a", "data/big.pak")));
    EXPECT_EQ(server->requests("r1"), requests_before);
}

TEST_F(VersionRepairTest, WithoutARecordTheVersionIsNotLookedAt) {
    install_release("v", "r1");
    fs::remove(version_record_path(store(), "v"));
    fs::remove(file("v", "readme.txt"));
    const int requests_before = server->requests("r1");

    const RepairOutcome outcome = repair();

    EXPECT_FALSE(outcome.checked);
    // A missing record is not reported as a failure, unlike the damaged one tested below;
    // `checked` alone says that nothing was compared.
    EXPECT_TRUE(outcome.record_failure.empty());
    EXPECT_FALSE(fs::exists(file("v", "readme.txt")));
    EXPECT_EQ(server->requests("r1"), requests_before);
}

// The version deleted by hand and another folder put in its place: the record is not its own.
TEST_F(VersionRepairTest, AFolderMadeAnewUnderTheVersionsNameIsNotLookedAt) {
    install_release("v", "r1");
    fs::rename(store().version("v"), scratch / "old v");
    // The new folder holds only a program, with other bytes. Judged by the old record, the
    // player's file would be overwritten and readme.txt fetched.
    write_file(file("v", "QUILLMERE.exe"), "the player's own game");
    const int requests_before = server->requests("r1");

    const RepairOutcome outcome = repair();

    EXPECT_FALSE(outcome.checked);
    EXPECT_EQ(read_file(file("v", "QUILLMERE.exe")), "the player's own game");
    EXPECT_FALSE(fs::exists(file("v", "readme.txt")));
    EXPECT_EQ(server->requests("r1"), requests_before);
}

TEST_F(VersionRepairTest, ADamagedRecordIsToldAndTheVersionLeftAsItIs) {
    install_release("v", "r1");
    const fs::path record = version_record_path(store(), "v");
    const std::string text = read_file(record);
    // Half of the text is kept, so the record exists and can be opened but is cut off in the
    // middle.
    write_file(record, text.substr(0, text.size() / 2));
    fs::remove(file("v", "readme.txt"));
    const int requests_before = server->requests("r1");

    const RepairOutcome outcome = repair();

    EXPECT_FALSE(outcome.checked);
    EXPECT_NE(outcome.record_failure.find("the record is damaged"), std::string::npos) << outcome.record_failure;
    EXPECT_FALSE(fs::exists(file("v", "readme.txt")));
    EXPECT_EQ(server->requests("r1"), requests_before);
}

// One way for the server to let a repair down: `serve` replaces its answers for "r1" after the
// damage is done, and `note` is the exact text the failure must carry.
struct FailedRepairCase {
    const char* label;
    std::function<void(ReleaseServer& server, const TempFolder& scratch)> serve;
    const char* note;
};

// A repair that cannot get the recorded bytes leaves the version as it was and says why.
TEST_F(VersionRepairTest, ARepairThatFailsLeavesTheVersionAsItWas) {
    const FailedRepairCase cases[] = {
        {"the release rebuilt with other bytes, its ETag kept",
         [](ReleaseServer& s, const TempFolder& t) {
             std::vector<ZipMember> members = repair_release("r1");
             // The ETag still matches, so the ranges are given, but their bytes are not those
             // recorded. The index depends on the order in which repair_release lists the members.
             members[4].content = pseudo_random_bytes(1'000'000, 99);
             write_zip(t / "other.zip", members);
             s.serve_ranges("r1", read_file(t / "other.zip"), {.etag = "\"r1\""});
         },
         "la release « r1 » a changé sur le serveur depuis l'installation"},
        {"the release rebuilt under another ETag",
         [](ReleaseServer& s, const TempFolder& t) {
             // The files are the same as those installed; the different ETag is enough for the
             // repair to be refused.
             write_zip(t / "again.zip", repair_release("r1"));
             s.serve_ranges("r1", read_file(t / "again.zip"), {.etag = "\"r1-again\""});
         },
         "le serveur n'a pas fourni une partie de l'archive de la release « r1 »"},
        {"a server that ignores ranges",
         [](ReleaseServer& s, const TempFolder& t) {
             write_zip(t / "whole.zip", repair_release("r1"));
             // Same archive and same ETag: only the support for ranges is missing, and the repair
             // must not make do with a whole answer.
             s.serve_answers("r1", {{read_file(t / "whole.zip"), "\"r1\"", "", {}}}, RangeSupport::none);
         },
         "le serveur n'a pas fourni une partie de l'archive de la release « r1 »"},
        {"one part given, the next refused",
         [](ReleaseServer& s, const TempFolder& t) {
             write_zip(t / "once.zip", repair_release("r1"));
             // The handler is stored as a std::function, which must be copyable, and an atomic is
             // not; the shared pointer also lets every copy count together.
             auto answered = std::make_shared<std::atomic<int>>(0);
             s.handle("r1", [answered, body = read_file(t / "once.zip")](const httplib::Request& request,
                                                                         httplib::Response& response) {
                 // fetch_add returns the count before adding: the first request gets 0 and is
                 // served, the second gets 1 and is refused. The repair thus fails with part of
                 // the data already in hand.
                 if (answered->fetch_add(1) > 0) {
                     response.status = 503;
                     return;
                 }
                 answer_with_range(body, {.etag = "\"r1\""}, request, response);
             });
         },
         "le serveur n'a pas fourni une partie de l'archive de la release « r1 »"},
    };
    install_release("v", "r1");
    for (const FailedRepairCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Two files are broken so that a repair able to get only one of them would show up as a
        // half-mended version.
        fs::resize_file(file("v", "data/big.pak"), 1000);
        fs::remove(file("v", "readme.txt"));
        // Taken after the damage: "as it was" means still broken in the same way, not restored.
        const TreeSnapshot before = snapshot_tree(store().version("v"));
        row.serve(*server, scratch);

        const LauncherError failure = repair_failure();

        EXPECT_EQ(failure.kind(), FailureKind::version_unrepaired) << failure.what();
        EXPECT_EQ(failure.detail(), "v");
        EXPECT_EQ(failure.note(), row.note) << failure.what();
        EXPECT_TRUE(tree_changes(before, snapshot_tree(store().version("v"))).empty())
            << "neither file was replaced, and nothing was left beside them";
        // Put back for the next row.
        write_zip(scratch / "r1.zip", repair_release("r1"));
        // Replaces the row's handler as well, so the repair below finds the original archive and
        // ETag again.
        server->serve_ranges("r1", read_file(scratch / "r1.zip"), {.etag = "\"r1\""});
        // Both files must be back before the next row breaks them; an ASSERT stops the test here,
        // since later rows would start from a wrong state.
        ASSERT_EQ(repair().repaired.size(), 2u);
    }
}

TEST_F(VersionRepairTest, NoConnectionIsSaid) {
    install_release("v", "r1");
    fs::remove(file("v", "readme.txt"));
    InstallSettings offline = settings();
    // Port 1 of the local machine normally has no listener, so the connection is refused without
    // any outside network. Only this copy of the settings is changed.
    offline.release_base = "https://127.0.0.1:1/quillmere/quillmere";

    try {
        (void)repair_version(store(), "v", offline, cancel);
        ADD_FAILURE() << "repaired with no server";
    } catch (const LauncherError& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::version_unrepaired);
        EXPECT_EQ(failure.note(), "pas de connexion au serveur") << failure.what();
    }
    // The failure must leave no empty or partial file under the missing one's name.
    EXPECT_FALSE(fs::exists(file("v", "readme.txt")));
}

TEST(RepairedFilesText, NamesTheFirstFew) {
    EXPECT_EQ(repaired_files_text({"QUILLMERE.exe"}), "Réparé : 1 fichier (QUILLMERE.exe)");
    EXPECT_EQ(repaired_files_text({"QUILLMERE.exe", "data/a.pak"}), "Réparé : 2 fichiers (QUILLMERE.exe, data/a.pak)");
    // With seven names the first five are written out and the rest counted: 7 - 5 = 2 others.
    EXPECT_EQ(repaired_files_text({"a", "b", "c", "d", "e", "f", "g"}),
              "Réparé : 7 fichiers (a, b, c, d, e et 2 autres)");
}

}  // namespace
