/*
 * Runs whole installations against a local release server and checks what each one leaves behind:
 * the versions folder, "temp.zip", the staging folder, the log text and the requests sent. A test
 * serves an archive under a tag, calls the fixture's install helper, and reads the outcome or the
 * error text from the Run it gets back. The server is shared by the tests of a suite while the
 * launcher folder and scratch folder are new for each test, so what is served must be set up
 * before the installation asks for it. Two table-driven suites reuse the same fixture, one for
 * failures at each step and one for downloads resumed by a later installation.
 */
#include "install/install_pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "handmade_zip.h"
#include "install_fixture.h"
#include "platform/entry_state.h"
#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/process_id.h"
#include "store/version_record.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/tree_snapshot.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Computes the checksum with zlib, started from 0, so that a recorded value is compared with one
// worked out from the content rather than read back from the archive.
std::uint32_t crc32_of(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Adds to the shared server a scratch folder and the helpers that turn an installation into a
// value to check. googletest builds a new object for each test, so "temp.zip" and installed
// versions do not carry over between tests; what the server was told to serve does, within a
// suite.
class InstallPipelineTest : public InstallFixture {
  protected:
    // What one installation did, whether it returned or threw. After a launcher error, outcome
    // stays empty and failure holds the text, so a test can check both without catching anything
    // itself.
    struct Run {
        std::optional<InstallOutcome> outcome;
        std::string failure;  // the error's text when it threw
        std::string log;
        // Counts calls only, as the number depends on how the body arrives; tests ask for more
        // than 0, or for exactly 0 when no body was taken.
        int progress_calls = 0;
        // Expected to be 1 after a success and 0 after a failure, so a notice sent too early or
        // twice shows up.
        int installed_calls = 0;
    };

    Run install(const std::string& name, const std::string& tag) { return install_with(settings(), name, tag); }

    // The event callbacks write into the local Run by reference, which holds because
    // install_version is called and finished within this function. The log is read while the
    // capture is still alive, and after the call, so it also holds the lines printed before an
    // error.
    Run install_with(const InstallSettings& with, const std::string& name, const std::string& tag) {
        Run run;
        InstallEvents events;
        events.progress = [&](std::uint64_t, std::uint64_t) { ++run.progress_calls; };
        events.installed = [&] { ++run.installed_calls; };
        const CapturedOutput output(1);
        run.failure =
            launcher_error_of([&] { run.outcome = install_version(store(), name, tag, with, events, cancel); });
        run.log = output.text();
        return run;
    }

    // Writes the archive to the scratch folder and returns its bytes. An archive carries the time
    // it was written, so a test that compares bytes must keep the string it served instead of
    // calling this a second time.
    std::string archive_of(const std::string& tag) { return release_archive(scratch, tag); }

    // Separate from the launcher folder, so archives built here never appear in the snapshots of
    // "versions".
    TempFolder scratch;
    // Handed to each installation and left false by the tests here, so the fixture's wait between
    // retries returns true at once.
    std::atomic<bool> cancel{false};
};

TEST_F(InstallPipelineTest, InstallsTagUnderChosenName) {
    const std::string archive = archive_of("v2.14");
    server->serve("v2.14", archive);

    const Run run = install("Name of new version", "v2.14");

    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    // The whole log is compared, not searched, so an added, missing or reordered line fails the
    // test. The size is that of the served body, taken from the string kept above.
    EXPECT_EQ(run.log, "Server disponible et fichier trouvé\nle fichier fais: " + std::to_string(archive.size()) +
                           " octes\nfichier télécharger\nfini\n");
    EXPECT_EQ(read_file(store().versions() / "Name of new version" / "QUILLMERE.exe"), "game for v2.14");
    EXPECT_FALSE(fs::exists(store().versions() / "v2.14"));
    // The downloaded archive stays after a success, byte for byte as served, while the staging
    // folder goes.
    EXPECT_EQ(read_file(store().temp_zip()), archive);
    EXPECT_FALSE(fs::exists(store().temp_unpack()));
    EXPECT_GT(run.progress_calls, 0);
    EXPECT_EQ(run.installed_calls, 1);
}

TEST_F(InstallPipelineTest, RedirectToArchiveInstalls) {
    // The address differs from the tag here, but the archive's top folder is still "v2.12". The
    // installation must look for the folder of the tag it was asked for, not for one named after
    // the address it was sent on to.
    server->serve("v2.12-archive", archive_of("v2.12"));
    server->redirect("v2.12", "v2.12-archive");
    const Run run = install("twelve", "v2.12");
    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    EXPECT_TRUE(fs::exists(store().versions() / "twelve" / "QUILLMERE.exe"));
}

TEST_F(InstallPipelineTest, UnknownTagLogsServerDownAndWritesNothing) {
    // The tag is never given to the server, which therefore answers 404. The failure comes before
    // any body is taken, hence no progress and no "temp.zip".
    const Run run = install("name", "no-such-tag");
    EXPECT_FALSE(run.outcome.has_value());
    EXPECT_NE(run.failure.find("the server answered 404, not 200"), std::string::npos) << run.failure;
    EXPECT_EQ(run.log, "serveur down\n");
    EXPECT_EQ(run.progress_calls, 0);
    EXPECT_FALSE(fs::exists(store().temp_zip()));
    EXPECT_FALSE(fs::exists(store().temp_unpack()));
    EXPECT_TRUE(fs::is_empty(store().versions()));
}

TEST_F(InstallPipelineTest, BodyWithoutLengthInstalls) {
    server->serve_without_length("unsized", archive_of("unsized"));
    const Run run = install("sized now", "unsized");
    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    // Without an announced length the log says "(absent)" where the number would stand, and the
    // installation still has to finish.
    EXPECT_NE(run.log.find("le fichier fais: (absent) octes\n"), std::string::npos) << run.log;
    EXPECT_TRUE(fs::exists(store().versions() / "sized now" / "QUILLMERE.exe"));
}

// A version the user installed under the tag's name is neither unpacked into nor renamed: the new
// version holds the archive's files alone.
TEST_F(InstallPipelineTest, VersionNamedAsTheTagStaysAsItWas) {
    // The archive's top folder is also named "v2.0", so unpacking straight into "versions" would
    // overwrite this game, and renaming that folder to "two" would carry "mods" along with it.
    write_file(store().versions() / "v2.0" / "QUILLMERE.exe", "the user's own v2.0");
    write_file(store().versions() / "v2.0" / "mods" / "mine.txt", "kept");
    server->serve("v2.0", archive_of("v2.0"));
    const Run run = install("two", "v2.0");
    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    EXPECT_EQ(read_file(store().versions() / "v2.0" / "QUILLMERE.exe"), "the user's own v2.0");
    EXPECT_EQ(read_file(store().versions() / "v2.0" / "mods" / "mine.txt"), "kept");
    EXPECT_EQ(read_file(store().versions() / "two" / "QUILLMERE.exe"), "game for v2.0");
    EXPECT_FALSE(fs::exists(store().versions() / "two" / "mods"));
}

TEST_F(InstallPipelineTest, InstallsUnderTheTagsOwnName) {
    server->serve("v2.14", archive_of("v2.14"));
    // The chosen name and the archive's folder name are the same, so the final rename changes only
    // the parent folder.
    const Run run = install("v2.14", "v2.14");
    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    EXPECT_EQ(read_file(store().versions() / "v2.14" / "QUILLMERE.exe"), "game for v2.14");
    EXPECT_EQ(run.installed_calls, 1);
}

// Whatever else the archive holds stays out of "versions": other top-level folders (one named as
// a version the user has, one named as the drop-down's sentinel) and loose files.
TEST_F(InstallPipelineTest, OnlyTheTagFolderReachesVersions) {
    write_file(store().versions() / "keepme" / "QUILLMERE.exe", "the user's own");
    // The real release comes first and stays whole; the members added after it are the ones that
    // must not get through, including one whose path climbs out with "..".
    std::vector<ZipMember> members = release_members("v2.14");
    members.push_back({"keepme/HIJACK.txt", "hijacked"});
    members.push_back({"keepme/QUILLMERE.exe", "replaced"});
    members.push_back({"Nouvelle version/QUILLMERE.exe", "sentinel"});
    members.push_back({"loose.txt", "loose"});
    members.push_back({"../escaped.txt", "escaped"});
    write_zip(scratch / "crowded.zip", members);
    server->serve("v2.14", read_file(scratch / "crowded.zip"));
    // Taken after "keepme" was written, so the user's version is part of the starting state and
    // only what the installation changes is reported.
    const TreeSnapshot before = snapshot_tree(store().versions());

    const Run run = install("mine", "v2.14");

    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    // The complete list of changes: a replaced "keepme/QUILLMERE.exe" or an added "HIJACK.txt"
    // would show as one more entry and break the equality. The record lies beside the version
    // folder, not in it.
    const std::vector<std::string> expected = {
        "added mine",      "added mine.quillmere-record", "added mine/QUILLMERE.exe",
        "added mine/data", "added mine/data/level1.dat",  "added mine/readme.txt"};
    EXPECT_EQ(tree_changes(before, snapshot_tree(store().versions())), expected);
    EXPECT_FALSE(fs::exists(store().temp_unpack())) << "a successful installation leaves no staging folder";
}

// The record beside the new version names every file it got from the archive, as the archive's
// directory gives it and as the file stands once written; of two members for one file, the last.
TEST_F(InstallPipelineTest, WritesTheVersionsRecordBesideIt) {
    std::vector<ZipMember> members = release_members("v3");
    // With the "." dropped this is the same file as "v3/data/level1.dat", which the release
    // already has. It differs in content, mode and packing, so the checks below can tell which of
    // the two members was recorded.
    members.push_back({"v3/./data/level1.dat", "the later one wins", 0100600, true});
    members.push_back({"other/outside.txt", "never installed"});
    write_zip(scratch / "v3.zip", members);
    // These bytes are both served and searched below: the recorded offsets only make sense against
    // this very archive.
    const std::string archive = read_file(scratch / "v3.zip");
    server->serve_answers("v3", {{archive, "\"e3\"", "Sat, 02 Jan 2027 00:00:00 GMT", {}}}, RangeSupport::honoured);

    const Run run = install("three", "v3");

    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    const std::optional<VersionRecord> record = read_version_record(version_record_path(store(), "three"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->tag, "v3");
    EXPECT_EQ(record->archive_size, archive.size());
    EXPECT_EQ(record->etag, "\"e3\"");
    EXPECT_EQ(record->last_modified, "Sat, 02 Jan 2027 00:00:00 GMT");
    std::error_code error;
    // The identity is read from the folder at its final place. A rename keeps it, so a record made
    // from the staging folder still matches, whereas a copy made afterwards would not.
    const std::optional<FileIdentity> folder = file_identity(store().version("three"), error);
    ASSERT_TRUE(folder.has_value()) << error.message();
    EXPECT_EQ(record->folder_device, folder->device) << "the version folder's, as it was renamed into place";
    EXPECT_EQ(record->folder_file, folder->file);
    struct Expected {
        const char* path;
        std::string content;
        std::uint32_t mode;
    };
    // Members are compared by index, so the order counts: byte order of the paths, in which the
    // capital "Q" comes before "d" and "r". The doubled file has one row only, with the later
    // member's content and mode. Modes include the regular-file bit, as in 0100644.
    const Expected expected[] = {{"QUILLMERE.exe", "game for v3", 0100755},
                                 {"data/level1.dat", "the later one wins", 0100600},
                                 {"readme.txt", "release v3", 0100644}};
    ASSERT_EQ(record->members.size(), std::size(expected));
    for (std::size_t index = 0; index < std::size(expected); ++index) {
        const RecordedMember& member = record->members[index];
        const Expected& wanted = expected[index];
        SCOPED_TRACE(wanted.path);
        EXPECT_EQ(member.path, wanted.path);
        EXPECT_EQ(member.size, wanted.content.size());
        EXPECT_EQ(member.crc32, crc32_of(wanted.content));
        EXPECT_EQ(member.mode, wanted.mode);
        // A ZIP local file header begins with these four bytes, so finding them at the recorded
        // offset shows that it points at the start of a member and not at its data.
        EXPECT_EQ(archive.compare(member.local_header_offset, 4, "PK\x03\x04"), 0) << "a local header lies there";
        std::error_code error;
        // Read from the installed file, so the recorded time must be the one the file has on disk
        // and not the one its ZIP entry gives.
        const std::optional<FileStamp> stamp = file_stamp(store().version("three") / wanted.path, error);
        ASSERT_TRUE(stamp.has_value()) << error.message();
        EXPECT_EQ(member.modified_ns, stamp->modified.count());
        // Stored data is not compressed, so both sizes are the length of the content, 18 bytes for
        // "the later one wins". The compressed member for the same path would be recorded with
        // another method.
        if (member.path == "data/level1.dat") {
            EXPECT_EQ(member.method, 0) << "the stored one";
            EXPECT_EQ(member.packed_size, member.size);
        }
    }
}

// A member named in code page 437 is recorded under the name it was unpacked as.
TEST_F(InstallPipelineTest, RecordsAMemberUnderTheNameItWasUnpackedAs) {
    // The names are sent without the UTF-8 mark. Byte 0x82 is "é" in code page 437, so the second
    // name reads "été.txt".
    server->serve("cp", handmade_zip({{.name = "cp/QUILLMERE.exe", .content = "game", .utf8_names = false},
                                      {.name = "cp/\x82t\x82.txt", .content = "summer", .utf8_names = false}}));
    const Run run = install("accents", "cp");
    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    const std::optional<VersionRecord> record = read_version_record(version_record_path(store(), "accents"));
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->members.size(), 2u);
    // The same "é" is the two bytes C3 A9 in UTF-8. Recording the raw 0x82 would give a path that
    // matches no file in the version folder.
    EXPECT_EQ(record->members[1].path, "\xc3\xa9t\xc3\xa9.txt");
    EXPECT_TRUE(fs::exists(store().version("accents") / path_from_text(record->members[1].path)));
}

// What a failed or killed installation left in the staging folder never reaches the next version,
// and a link in its place is removed, not followed.
TEST_F(InstallPipelineTest, StagingLeftoversAreClearedNeverThroughALink) {
    server->serve("v2.14", archive_of("v2.14"));
    // The leftover lies in the very folder the tag's files are unpacked to. If it were not cleared
    // first, it would be moved into "fresh" together with them.
    write_file(store().temp_unpack() / "v2.14" / "stale.txt", "from a killed installation");
    const Run first = install("fresh", "v2.14");
    ASSERT_EQ(first.outcome, InstallOutcome::installed) << first.failure;
    EXPECT_FALSE(fs::exists(store().versions() / "fresh" / "stale.txt"));

    // The first half of the test has been checked by now; only the link part is left out where
    // links cannot be made.
    if (!makes_links(scratch.path())) GTEST_SKIP() << no_links;
    // The target has a folder named as the tag, so following the link would do visible harm:
    // "keep.txt" would be deleted or installed, or the game unpacked next to it.
    write_file(scratch / "elsewhere" / "v2.14" / "keep.txt", "not the launcher's");
    // Works only because the first installation removed its staging folder; the call fails if
    // something already has that name.
    fs::create_directory_symlink(scratch / "elsewhere", store().temp_unpack());
    const Run second = install("fresh again", "v2.14");
    ASSERT_EQ(second.outcome, InstallOutcome::installed) << second.failure;
    EXPECT_EQ(read_file(scratch / "elsewhere" / "v2.14" / "keep.txt"), "not the launcher's");
    EXPECT_FALSE(fs::exists(scratch / "elsewhere" / "v2.14" / "QUILLMERE.exe"));
    EXPECT_FALSE(fs::exists(store().versions() / "fresh again" / "keep.txt"));
}

// A download cut at half and then resumed, or started again: one log line for each retry, and the
// progress goes on from the bytes kept, or back to 0 with them.
TEST_F(InstallPipelineTest, ACutDownloadIsTriedAgainWithALogLineAndItsProgress) {
    // Both kinds of server get the same cut; only the answer to the retry's Range differs. Each
    // round has its own tag and version name, as the second would otherwise find its name taken.
    for (const RangeSupport ranges : {RangeSupport::honoured, RangeSupport::none}) {
        const std::string tag = ranges == RangeSupport::honoured ? "cut-resumed" : "cut-again";
        const std::string name = "as " + tag;
        const std::string archive = archive_of(tag);
        // The first answer stops after half of the bytes and the second is complete. Both carry
        // the same ETag, so a server that honours ranges may send just the rest.
        server->serve_answers(tag, {{archive, "\"a\"", "", archive.size() / 2}, {archive, "\"a\"", "", {}}}, ranges);
        std::vector<std::uint64_t> progress;
        InstallEvents events;
        events.progress = [&](std::uint64_t received, std::uint64_t) { progress.push_back(received); };
        std::string failure, log;
        {
            const CapturedOutput output(1);
            failure = launcher_error_of([&] { install_version(store(), name, tag, settings(), events, cancel); });
            log = output.text();
        }

        ASSERT_EQ(failure, "") << tag;
        EXPECT_EQ(read_file(store().version(name) / "QUILLMERE.exe"), "game for " + tag);
        // The number is where the body was cut, rounded down: an archive of 1001 bytes gives 500.
        // "2/5" counts the attempt about to start, out of five in all.
        const std::string retry_line = "téléchargement interrompu à " + std::to_string(archive.size() / 2) +
                                       " octes, nouvel essai (2/5) dans 0 s\n";
        const std::string restart_line =
            ranges == RangeSupport::none ? "le téléchargement reprend depuis le début\n" : "";
        EXPECT_EQ(log, "Server disponible et fichier trouvé\nle fichier fais: " + std::to_string(archive.size()) +
                           " octes\n" + retry_line + restart_line + "fichier télécharger\nfini\n");
        // Finds the first value that is greater than the one after it. For 0, 500, 0, 1000 it
        // points at 500 and the next value is the 0 of the restart; equal neighbours do not count
        // as going back.
        const auto back = std::adjacent_find(progress.begin(), progress.end(), std::greater<>());
        if (ranges == RangeSupport::honoured) {
            EXPECT_EQ(back, progress.end()) << "the progress went back on a resumed download";
        } else {
            ASSERT_NE(back, progress.end()) << "the progress never went back to 0";
            EXPECT_EQ(*std::next(back), 0u);
        }
        EXPECT_EQ(progress.back(), archive.size());
    }
}

// Two releases of `tag` of the same layout and sizes: their game and their large member differ.
std::pair<std::string, std::string> two_releases(const TempFolder& scratch, const std::string& tag) {
    std::string archives[2];
    for (int release = 0; release < 2; ++release) {
        std::vector<ZipMember> members = release_members(tag);
        // Both texts are 8 bytes long, so the two archives keep the same layout and a cut falls at
        // the same place in each.
        members[1].content = release == 0 ? "old game" : "new game";
        // Random bytes hardly compress, which makes this member most of the archive and puts a cut
        // at half inside it. The seed differs by release (20 and 21), so joined halves cannot give
        // content that matches its checksum.
        members.push_back({tag + "/data/random.pak", pseudo_random_bytes(256u << 10, 20 + release)});
        const fs::path file = scratch / (tag + "-" + std::to_string(release) + ".zip");
        write_zip(file, members);
        archives[release] = read_file(file);
    }
    return {archives[0], archives[1]};
}

// The release was re-published between a cut and its retry, under the same ETag: the rest of the
// new one spliced onto the old one's start fails the archive's check, and the installation takes
// the archive once more from its first byte instead of reporting it.
TEST_F(InstallPipelineTest, ASplicedArchiveThatFailsIsDownloadedOnceMoreFromTheStart) {
    const std::string tag = "spliced";
    const auto [old_release, new_release] = two_releases(scratch, tag);
    // The shared ETag makes the resumed request look valid, so the server sends the second half of
    // the new release. The joined file has the right length; only the check of its contents can
    // tell that it is mixed.
    server->serve_answers(tag,
                          {{old_release, "\"same\"", "", old_release.size() / 2}, {new_release, "\"same\"", "", {}}},
                          RangeSupport::honoured);

    const Run run = install("as " + tag, tag);

    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(read_file(store().version("as " + tag) / "QUILLMERE.exe"), "new game");
    EXPECT_TRUE(read_file(store().temp_zip()) == new_release);
    // Three requests: the cut one, the resumed one, and the fresh one after the check failed. More
    // would mean that the failed check led to repeated downloads.
    const std::vector<SeenRequest> seen = server->requests_seen(tag);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(old_release.size() / 2) + "-");
    EXPECT_EQ(seen[2].range, "") << "the last download resumed the spliced file";
    // "fichier télécharger" comes before the restart line because the spliced download did
    // complete; the fault was found afterwards. The line then appears again for the second, whole
    // download.
    EXPECT_NE(run.log.find("fichier télécharger\nle téléchargement reprend depuis le début\n"), std::string::npos)
        << run.log;
    EXPECT_TRUE(run.log.ends_with("fichier télécharger\nfini\n")) << run.log;
}

// The release was re-published, with another ETag, after the stream had unpacked members of the
// old one: the retry takes the new release whole, and nothing the stream wrote of the old one
// stays.
TEST_F(InstallPipelineTest, AReleaseRepublishedBetweenACutAndItsRetryIsInstalledWhole) {
    const std::string tag = "republished";
    const auto [old_release, new_release] = two_releases(scratch, tag);
    // Where the streaming unpacker puts the game before the download has ended. The server watches
    // this path to know when the old release has reached the disk.
    const fs::path streamed_game = store().temp_unpack() / tag / "QUILLMERE.exe";
    auto served = std::make_shared<std::atomic<int>>(0);
    server->handle(tag, [&, served](const httplib::Request& request, httplib::Response& response) {
        // httplib cuts a response down to the request's ranges by itself. With them cleared, the
        // retry is answered with the whole body, as a server does when the validator no longer
        // matches.
        const_cast<httplib::Request&>(request).ranges.clear();
        // fetch_add returns the value before the addition, so only the first request sees 0.
        const bool first = served->fetch_add(1) == 0;
        if (!first) {
            // The retry is answered once the stream unpacked the old release's game.
            wait_until([&] { return fs::exists(streamed_game); }, 60s, "the stream to unpack the old game");
        }
        // A reference to one of the two strings of the test, not a copy in the handler. The
        // content provider runs after the handler has returned and reads through it.
        const std::string& body = first ? old_release : new_release;
        response.set_header("ETag", first ? "\"old\"" : "\"new\"");
        // Cutting at nine tenths leaves the small members at the front complete, so the old game
        // can be unpacked before the connection breaks. For 300000 bytes the cut is at 270000.
        const std::size_t end = first ? body.size() * 9 / 10 : body.size();
        response.set_content_provider(
            body.size(), "application/zip", [&body, end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // Returning false ends the connection short of the announced length, which the
                // client sees as a broken download. A whole body never gets here, as httplib stops
                // asking once it has been sent.
                if (offset >= end) return false;
                return sink.write(body.data() + offset, std::min<std::size_t>(end - offset, 65536));
            });
    });

    const Run run = install("as " + tag, tag);

    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(read_file(store().version("as " + tag) / "QUILLMERE.exe"), "new game");
    EXPECT_EQ(server->requests(tag), 2);
    EXPECT_NE(run.log.find("le téléchargement reprend depuis le début\n"), std::string::npos) << run.log;
}

// A copy onto the versions disk that a killed launcher left is never listed, and the next
// installation removes it; one of a launcher still running, or of an earlier build (under a
// version's own name in "versions"), stays.
TEST_F(InstallPipelineTest, CopiesIntoVersionsOfEndedLaunchersAreRemovedAndNeverListed) {
    server->serve("v2.14", archive_of("v2.14"));
    const fs::path incoming = store().versions_incoming();
    // No process has an id this large; this one still runs.
    const fs::path ended = incoming / "v2.14.2147483646.quillmere-partial";
    // Carries this test's own process id, so it looks like a copy that a running launcher is still
    // making and must be left alone.
    const fs::path running = incoming / ("other." + std::to_string(current_process_id()) + ".quillmere-partial");
    write_file(ended / "data" / "half.dat", "cut short");
    write_file(running / "QUILLMERE.exe", "being copied");
    write_file(store().version("v2.14.quillmere-partial") / "QUILLMERE.exe", "an earlier build's leftover");
    // The incoming folder does not count as a version. The older leftover does, since nothing but
    // its name sets it apart from a version the user chose to call that.
    EXPECT_EQ(list_versions(store()), std::vector<std::string>{"v2.14.quillmere-partial"});

    const Run kept_running = install("v2.14", "v2.14");
    ASSERT_EQ(kept_running.outcome, InstallOutcome::installed) << kept_running.failure;
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_EQ(read_file(running / "QUILLMERE.exe"), "being copied");
    EXPECT_EQ(read_file(store().version("v2.14.quillmere-partial") / "QUILLMERE.exe"), "an earlier build's leftover");

    // With the last copy gone, nothing keeps the incoming folder in use, so the next installation
    // should remove the folder too.
    fs::remove_all(running);
    const Run emptied = install("second", "v2.14");
    ASSERT_EQ(emptied.outcome, InstallOutcome::installed) << emptied.failure;
    EXPECT_FALSE(fs::exists(incoming)) << "an empty folder of the launcher's own was left in versions";

    // A version of this name would be mistaken for the launcher's own folder, and its contents for
    // copies to clean up, so the name is refused.
    const Run refused = install(StoreLayout::versions_incoming_name, "v2.14");
    EXPECT_NE(refused.failure.find("the name of the launcher's own folder"), std::string::npos) << refused.failure;

    // A link in its place is removed, never followed.
    if (!makes_links(scratch.path())) GTEST_SKIP() << no_links;
    // Named like the copy of an ended launcher, so a clean-up that went through the link would
    // delete it.
    write_file(scratch / "elsewhere" / "v9.2147483646.quillmere-partial" / "keep.txt", "not the launcher's");
    fs::create_directory_symlink(scratch / "elsewhere", incoming);
    const Run linked = install("third", "v2.14");
    ASSERT_EQ(linked.outcome, InstallOutcome::installed) << linked.failure;
    EXPECT_FALSE(entry_exists(incoming));
    EXPECT_EQ(read_file(scratch / "elsewhere" / "v9.2147483646.quillmere-partial" / "keep.txt"), "not the launcher's");
}

// What a failed installation leaves as "temp.zip": nothing when no download began, a file shorter
// than the archive when the body broke off, or the served body in full when the fault was found
// after the download.
enum class TempZip { absent, partial, whole };

// Each failure ends the installation at its step; "versions" holds what it held before.
struct FailureCase {
    // Also the last part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* version_name;
    const char* tag;
    const char* last_log_line;  // the step reached; nullptr: nothing was logged nor asked for
    TempZip temp_zip;
    const char* failure_contains;  // in the report
};

// googletest finds this by argument lookup and prints the row's name in failure messages; without
// it the struct would be shown as raw bytes.
void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class InstallFailureTest : public InstallPipelineTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailureTest, StopsAtItsStep) {
    const FailureCase& row = GetParam();
    const std::string archive = archive_of("v2.003");
    write_zip(scratch / "no-exe.zip", {{"no-exe/", "", 040755}, {"no-exe/readme.txt", "no game here"}});
    // Each tag's body is wrong in one way. "no-tag-folder" gets a good archive whose top folder is
    // "v2.003", and "bad-crc" declares a checksum that its 5000 bytes of "L" do not have.
    std::map<std::string, std::string> bodies = {
        {"not-a-zip", "<html>release not found</html>"},
        {"v2.003", archive},
        {"no-tag-folder", archive},
        {"no-exe", read_file(scratch / "no-exe.zip")},
        {"bad-crc",
         handmade_zip(
             {{"bad-crc/QUILLMERE.exe", "game"},
              {.name = "bad-crc/data/level1.dat", .content = std::string(5000, 'L'), .declared_crc = 0x12345678}})},
    };
    for (const auto& [tag, body] : bodies) server->serve(tag, body);
    // Announces the full length but sends half, each time it is asked, so the retries run out
    // instead of ending in success.
    server->serve_truncated("truncated", archive.substr(0, archive.size() / 2), archive.size());
    write_file(store().versions() / "taken" / "QUILLMERE.exe", "the user's own version");
    const TreeSnapshot before = snapshot_tree(store().versions());

    const Run run = install(row.version_name, row.tag);

    EXPECT_FALSE(run.outcome.has_value());
    EXPECT_NE(run.failure.find(row.failure_contains), std::string::npos) << run.failure;
    if (row.last_log_line == nullptr) {
        EXPECT_EQ(run.log, "");
        EXPECT_EQ(server->requests(row.tag), 0);
    } else {
        // Starting the search at size - 2 skips the newline that ends the log. For "a\nfini\n" it
        // finds index 1 and the last line is "fini\n"; with a single line rfind gives npos, and
        // adding 1 wraps to 0, which takes the whole log.
        const std::string last_line = run.log.substr(run.log.rfind('\n', run.log.size() - 2) + 1);
        EXPECT_TRUE(last_line.starts_with(row.last_log_line)) << run.log;
    }
    EXPECT_EQ(run.installed_calls, 0);
    EXPECT_EQ(fs::exists(store().temp_zip()), row.temp_zip != TempZip::absent);
    if (row.temp_zip == TempZip::whole) {
        EXPECT_EQ(read_file(store().temp_zip()), bodies[row.tag]);
    } else if (row.temp_zip == TempZip::partial) {
        EXPECT_LT(fs::file_size(store().temp_zip()), archive.size());
    }
    // An empty list of changes means no half-made version, no record and no touched user file,
    // whatever step the installation had reached.
    EXPECT_EQ(tree_changes(before, snapshot_tree(store().versions())), std::vector<std::string>{});
}

// The last log line tells when a fault is found. A bad ZIP or checksum stops before "fini", while
// a missing tag folder or game is noticed only after the archive has been unpacked. A taken name
// is refused before any request.
const FailureCase failure_cases[] = {
    {"truncated_body", "new", "truncated", "le téléchargement reprend depuis le début", TempZip::partial,
     "(tried 5 times)"},
    {"not_a_zip", "new", "not-a-zip", "fichier télécharger", TempZip::whole, "not a ZIP archive"},
    {"no_folder_named_as_the_tag", "new", "no-tag-folder", "fini", TempZip::whole,
     "the archive holds no folder named as the tag \"no-tag-folder\""},
    {"no_executable", "new", "no-exe", "fini", TempZip::whole,
     "the archive's folder \"no-exe\" holds no QUILLMERE.exe"},
    {"crc_mismatch", "new", "bad-crc", "fichier télécharger", TempZip::whole, "CRC error"},
    {"name_already_installed", "taken", "v2.003", nullptr, TempZip::absent,
     "taken\": a version of that name is already installed"},
};

INSTANTIATE_TEST_SUITE_P(Failures, InstallFailureTest, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// An installation whose download broke off, then another one of a tag: what the second asked for
// and how it went on from the bytes "temp.zip" kept.
struct ResumeCase {
    const char* name;
    const char* etag;         // of the first release; "" sends none
    // The second request still asks for the rest, as the client cannot know of the change; the
    // server's answer is what tells it to start over.
    bool release_changes;     // the second answer is another release, with another ETag
    const char* second_tag;   // nullptr: the same tag again
    bool asks_for_the_rest;   // the second request carries a Range from the bytes kept
    const char* resume_line;  // logged by the second installation; nullptr: neither resume line
};

void PrintTo(const ResumeCase& row, std::ostream* out) { *out << row.name; }

class InstallResumeTest : public InstallPipelineTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(InstallResumeTest, NextInstallationGoesOnFromTheBytesKept) {
    const ResumeCase& row = GetParam();
    // A tag for each row, such as "resume-same_release", keeps the rows' requests apart on the
    // server they share.
    const std::string tag = std::string("resume-") + row.name;
    const std::string second_tag = row.second_tag ? row.second_tag + std::string("-") + row.name : tag;
    const std::string first = archive_of(tag);
    // Large members, so the cut falls inside the archive and the stream has begun to unpack it.
    write_zip(scratch / "changed.zip", {{tag + "/", "", 040755},
                                        {tag + "/QUILLMERE.exe", "the changed game"},
                                        {tag + "/data.bin", pseudo_random_bytes(200000, 9), 0100644, true}});
    const std::string changed = read_file(scratch / "changed.zip");
    // Made once: an archive carries the time it was written, so a second one may differ.
    const std::string other = row.second_tag ? archive_of(second_tag) : "";
    const std::size_t cut = first.size() / 2;
    // The first answer is cut at half. The second is complete and is either the same release with
    // the same ETag or the changed one with "b".
    server->serve_answers(tag,
                          {{first, row.etag, "", cut},
                           {row.release_changes ? changed : first, row.release_changes ? "\"b\"" : row.etag, "", {}}},
                          RangeSupport::honoured);
    if (row.second_tag) server->serve(second_tag, other);
    InstallSettings no_retry = settings();
    // No pauses means no retries, so the first cut ends this installation and leaves its bytes for
    // the next one to find.
    no_retry.download.retries.pauses.clear();

    const Run broken = install_with(no_retry, "kept", tag);
    ASSERT_FALSE(broken.outcome.has_value());
    ASSERT_EQ(fs::file_size(store().temp_zip()), cut);
    // The record beside "temp.zip" is written only when the server gave something to recognise the
    // release by. Without it the next installation has no ground for asking for the rest.
    EXPECT_EQ(fs::exists(store().temp_zip_record()), row.etag[0] != '\0');

    const Run run = install("kept", second_tag);

    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure << "\n" << run.log;
    const std::vector<SeenRequest> seen = server->requests_seen(second_tag);
    ASSERT_FALSE(seen.empty());
    // The last request is the second installation's. With a cut at 500 it must read "bytes=500-",
    // and be empty where the kept bytes cannot be used.
    EXPECT_EQ(seen.back().range, row.asks_for_the_rest ? "bytes=" + std::to_string(cut) + "-" : "");
    // If-Range has the server send the rest only if the ETag still matches, and the whole body
    // otherwise. This is what keeps a resumed download from mixing two releases.
    EXPECT_EQ(seen.back().if_range, row.asks_for_the_rest ? row.etag : "");
    // Comparing the whole file catches a wrong join that would still leave a readable game, such
    // as bytes of the old release before those of the new one.
    const std::string expected_archive = row.second_tag ? other : row.release_changes ? changed : first;
    EXPECT_EQ(read_file(store().temp_zip()), expected_archive);
    EXPECT_EQ(read_file(store().versions() / "kept" / "QUILLMERE.exe"),
              row.release_changes ? "the changed game" : "game for " + (row.second_tag ? second_tag : tag));
    EXPECT_FALSE(fs::exists(store().temp_zip_record())) << "a complete body has nothing to resume";
    // Each line is checked for being there or not, so a row that expects one also proves the other
    // absent, and a row with nullptr proves that neither was logged.
    for (const char* line : {"le téléchargement reprend à ", "le téléchargement reprend depuis le début"}) {
        const bool expected = row.resume_line != nullptr && std::string(line) == row.resume_line;
        EXPECT_EQ(run.log.find(line) != std::string::npos, expected) << run.log;
    }
    if (row.asks_for_the_rest && !row.release_changes) {
        EXPECT_NE(run.log.find("le téléchargement reprend à " + std::to_string(cut) + " octes\n"), std::string::npos)
            << run.log;
    }
}

const ResumeCase resume_cases[] = {
    {"same_release", "\"a\"", false, nullptr, true, "le téléchargement reprend à "},
    {"release_changed", "\"a\"", true, nullptr, true, "le téléchargement reprend depuis le début"},
    // Nothing would tell another release from the one kept: the bytes are not counted on.
    {"no_validator", "", false, nullptr, false, nullptr},
    // The bytes kept are another release's: the same validator text must not splice them in.
    {"another_tag", "\"a\"", false, "other", false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Resumes, InstallResumeTest, testing::ValuesIn(resume_cases),
                         [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// Each row pairs one bad value with an acceptable one, so both the version name and the tag are
// shown to be checked: a path that climbs out, an empty name and a drive prefix.
TEST_F(InstallPipelineTest, RefusesNamesThatAreNotPlainBeforeAnyRequest) {
    for (const auto& [name, tag] : std::vector<std::pair<std::string, std::string>>{
             {"../outside", "refused"}, {"ok", "../refused"}, {"", "refused"}, {"ok", "C:"}}) {
        const Run run = install(name, tag);
        EXPECT_FALSE(run.outcome.has_value()) << name << " / " << tag;
        EXPECT_NE(run.failure.find("not a plain name"), std::string::npos) << run.failure;
        // An empty log also covers the rows whose tag is not "refused", which the request count
        // below does not look at: even a request answered 404 logs a line.
        EXPECT_EQ(run.log, "");
    }
    EXPECT_EQ(server->requests("refused"), 0);
    EXPECT_FALSE(fs::exists(store().temp_zip()));
}

TEST_F(InstallPipelineTest, RefusesNamesAMarkerCouldNotGiveBackAndTheSentinelBeforeAnyRequest) {
    // The expected reason is part of each row, so a value refused for another cause does not pass.
    // Blanks are tried at the end and, with a tab, at the beginning; the control characters are a
    // line feed and 0x7f, which lies above the printable ASCII range.
    for (const auto& [name, tag, reason] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Version 2 ", "refused", "begins or ends with a blank"},
             {"line\nend", "refused", "holds a control character"},
             {"Nouvelle version", "refused", "is the name of the new-entry choice"},
             {"ok", "refused ", "begins or ends with a blank"},
             {"ok", "\trefused", "begins or ends with a blank"},
             {"ok", "ref\x7fused", "holds a control character"}}) {
        const Run run = install(name, tag);
        EXPECT_FALSE(run.outcome.has_value()) << name << " / " << tag;
        EXPECT_NE(run.failure.find(reason), std::string::npos) << run.failure;
        EXPECT_EQ(run.log, "");
    }
    EXPECT_EQ(server->requests("refused"), 0);
    EXPECT_FALSE(fs::exists(store().temp_zip()));
}

}  // namespace
