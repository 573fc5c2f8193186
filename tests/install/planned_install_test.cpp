/*
 * Exercises installs that copy files out of versions already on disk and ask the server only for
 * the byte ranges still lacking, and the way such an install gives up and downloads the whole
 * archive instead. A test places an installed version with its record, serves a new release's
 * archive with ranges, runs the install, and then checks the files, the bytes reported as reused
 * and what the server was asked for. The parameterised rows and the damaged directory cover the
 * fallback. The last two tests call the planning functions directly, on archive directories built
 * by hand with no server or disk. The content helpers are deterministic, so a file made twice from
 * one seed matches by size and CRC.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/install_pipeline.h"
#include "install/reuse_plan.h"
#include "install_fixture.h"
#include "platform/path_text.h"
#include "store/version_record.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/random_bytes.h"

namespace fs = std::filesystem;

namespace {

// Files below a release's top folder, by path.
using ReleaseFiles = std::map<std::string, std::string>;

std::uint32_t crc_of(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

// Eight files of 96 KiB that do not compress, so that the archive's end records and directory are
// a small part of it, as in a real release.
ReleaseFiles shared_files() {
    // Seeds 100 to 107 are fixed, so each call returns the same eight files. The tests rely on it:
    // one call fills the installed version, another the new release, and a pack counts as shared
    // until a test overwrites it with a different seed.
    ReleaseFiles files;
    for (std::uint32_t i = 0; i < 8; ++i) {
        files["data/pack" + std::to_string(i) + ".dat"] = pseudo_random_bytes(96 * 1024, 100 + i);
    }
    return files;
}

ReleaseFiles release_files(const std::string& tag, ReleaseFiles files) {
    // The tag is part of the content, so the game's file differs between releases even where its
    // size does not: "game for v1" and "game for v2" are both 11 bytes long. Reuse counts between
    // two releases therefore come out as whole packs.
    files["QUILLMERE.exe"] = "game for " + tag;
    return files;
}

std::vector<ZipMember> zip_members(const std::string& tag, const ReleaseFiles& files) {
    // The two folder entries end in a slash and hold nothing. Members are stored rather than
    // compressed, so each takes up its full size in the archive, and the byte limits in the tests
    // can be worked out from the file sizes.
    std::vector<ZipMember> members{{tag + "/", "", 040755}, {tag + "/data/", "", 040755}};
    for (const auto& [path, content] : files) {
        members.push_back({.name = tag + "/" + path, .content = content, .unix_mode = 0100644, .stored = true});
    }
    return members;
}

class PlannedInstallTest : public InstallFixture {
  protected:
    // What one install left to check. `outcome` stays empty when the install threw, and `failure`
    // then holds the error's text. The counters keep the last value reported and start at 0, so 0
    // also stands for no report at all.
    struct Run {
        std::optional<InstallOutcome> outcome;
        std::string failure;
        std::string log;
        std::uint64_t reused = 0;
        std::uint64_t last_fetched = 0;
        std::uint64_t last_to_fetch = 0;
    };

    // The archive of `tag` holding `files`, served with ranges as `rules` say.
    std::string serve_release(const std::string& tag, const ReleaseFiles& files, RangeRules rules = {}) {
        const fs::path file = scratch / (tag + ".zip");
        write_zip(file, zip_members(tag, files));
        std::string archive = read_file(file);
        // The archive is returned as well as served, so that a test can compare "temp.zip" or the
        // served byte count with it.
        server->serve_ranges(tag, archive, rules);
        return archive;
    }

    // An installed version `name` of release `tag` holding `files`, and its record of `recorded`
    // (the files themselves unless told otherwise).
    void place_version(const std::string& name, const std::string& tag, const ReleaseFiles& files,
                       std::optional<ReleaseFiles> recorded = std::nullopt) {
        VersionRecord record;
        record.tag = tag;
        for (const auto& [path, content] : files) write_file(store().version(name) / path, content);
        // Size and CRC come from `recorded`, not from what was just written. Passing other content
        // there makes an installed file that no longer matches its record.
        for (const auto& [path, content] : recorded.value_or(files)) {
            RecordedMember member;
            member.path = path;
            member.size = content.size();
            member.crc32 = crc_of(content);
            member.mode = 0100644;
            record.members.push_back(member);
        }
        write_version_record(version_record_path(store(), name), record);
    }

    Run install(const std::string& name, const std::string& tag) {
        // The callbacks write into this local by reference, which holds because they are used for
        // the one `install_version` call below, before `run` is returned.
        Run run;
        InstallEvents events;
        events.progress = [&](std::uint64_t fetched, std::uint64_t to_fetch) {
            run.last_fetched = fetched;
            run.last_to_fetch = to_fetch;
        };
        events.reused = [&](std::uint64_t reused) { run.reused = reused; };
        // Standard output is captured before the install starts, so the log holds the lines the
        // user would see.
        const CapturedOutput output(1);
        InstallSettings reusing = settings();
        // Set on a copy: reuse is switched on here for each install of these tests, whatever the
        // fixture's settings say.
        reusing.reuse_installed_versions = true;
        run.failure =
            launcher_error_of([&] { run.outcome = install_version(store(), name, tag, reusing, events, cancel); });
        run.log = output.text();
        return run;
    }

    // Every file of the release is in version `name` as the archive holds it.
    void expect_installed(const Run& run, const std::string& name, const ReleaseFiles& files) {
        // A fatal assertion leaves only this helper, not the test that called it. It keeps the
        // file comparisons from running on a version that was never installed.
        ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
        for (const auto& [path, content] : files) {
            EXPECT_EQ(read_file(store().version(name) / path), content) << path;
        }
    }

    bool whole_archive_asked(const std::string& tag) const {
        // A request without a range is one for the whole archive. The result is also false when
        // the tag was never requested.
        const std::vector<SeenRequest> seen = server->requests_seen(tag);
        return std::any_of(seen.begin(), seen.end(), [](const SeenRequest& request) { return request.range.empty(); });
    }

    TempFolder scratch;
    std::atomic<bool> cancel{false};
};

TEST_F(PlannedInstallTest, NewReleaseTakesSharedFilesFromInstalledVersionAndFetchesOnlyTheRest) {
    const ReleaseFiles old_files = release_files("v1", shared_files());
    place_version("one", "v1", old_files);
    ReleaseFiles new_files = release_files("v2", shared_files());
    // Pack 3 gets new bytes at its old size, so size alone would still match the installed file.
    // Seven packs stay shared: 7 * 98304 = 688128 bytes.
    new_files["data/pack3.dat"] = pseudo_random_bytes(96 * 1024, 999);
    const std::string archive = serve_release("v2", new_files);

    const Run run = install("two", "v2");

    expect_installed(run, "two", new_files);
    EXPECT_FALSE(whole_archive_asked("v2"));
    EXPECT_EQ(run.reused, 7u * 96 * 1024);
    // The bar counts the bytes fetched, and ends full.
    EXPECT_GT(run.last_to_fetch, 96u * 1024);
    // 688128 bytes are 0.656 of 1024 * 1024, which the log below rounds to "0,7 Mo". The archive
    // is over 768 KiB, so a third of it is over 256 KiB, while the expected fetch is about 64 KiB
    // of end records and 96 KiB of pack.
    EXPECT_EQ(run.last_fetched, run.last_to_fetch);
    // Its end records with 64 KiB before them, the changed pack and the game's file.
    EXPECT_LT(server->bytes_served("v2"), 200u * 1024);
    EXPECT_LT(server->bytes_served("v2"), archive.size() / 3);
    EXPECT_NE(run.log.find("réutilisé : 0,7 Mo d'autres versions\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("fichier télécharger\nfini\n"), std::string::npos) << run.log;
    // The installed version it came from is as it was.
    EXPECT_EQ(read_file(store().version("one") / "data/pack3.dat"), old_files.at("data/pack3.dat"));
}

TEST_F(PlannedInstallTest, AVersionTheLauncherInstalledIsReusedThroughTheRecordItLeft) {
    serve_release("v8", release_files("v8", shared_files()));
    // This first version goes through the real install rather than `place_version`, so the second
    // install depends on the record written here. If it failed, the checks below would mean
    // nothing, hence the fatal assertion.
    ASSERT_EQ(install("eight", "v8").outcome, InstallOutcome::installed);
    ReleaseFiles new_files = release_files("v9", shared_files());
    new_files["data/pack6.dat"] = pseudo_random_bytes(96 * 1024, 606);
    serve_release("v9", new_files);

    const Run run = install("nine", "v9");

    expect_installed(run, "nine", new_files);
    EXPECT_EQ(run.reused, 7u * 96 * 1024);
    EXPECT_FALSE(whole_archive_asked("v9"));
    // The new version's own record lists what it holds, copied or fetched alike.
    const std::optional<VersionRecord> record = read_version_record(version_record_path(store(), "nine"));
    // The record is dereferenced below. It lists nine files, the eight packs and the game's file;
    // the archive's two folder entries are not counted. Its etag is the one the test server gives
    // by default.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->members.size(), new_files.size());
    EXPECT_EQ(record->etag, RangeRules{}.etag);
}

TEST_F(PlannedInstallTest, SameReleaseUnderSecondNameFetchesOnlyItsEnd) {
    const ReleaseFiles files = release_files("v3", shared_files());
    // The same tag means the game's file is identical too, so nothing at all is left to fetch.
    place_version("first", "v3", files);
    const std::string archive = serve_release("v3", files);

    const Run run = install("second", "v3");

    expect_installed(run, "second", files);
    // With every member copied there are no spans to ask for. The sum below is 65633 bytes: a
    // 22-byte end record, the longest comment ZIP allows, and the 20-byte locator and 56-byte
    // record of ZIP64. The small directory of this archive fits inside that tail.
    EXPECT_EQ(run.last_to_fetch, 0u);
    // One request for the end records, with the directory inside it.
    EXPECT_EQ(server->requests("v3"), 1);
    EXPECT_LE(server->bytes_served("v3"), 22u + 0xFFFF + 20 + 56);
}

TEST_F(PlannedInstallTest, InstalledFileChangedSinceItsRecordIsFetchedInstead) {
    const ReleaseFiles files = release_files("v4", shared_files());
    ReleaseFiles changed = files;
    // Same size, other bytes: only the CRC computed while copying tells.
    changed["data/pack5.dat"] = pseudo_random_bytes(96 * 1024, 555);
    // The disk gets `changed` while the record still describes `files`, so the plan picks pack 5
    // as reusable and learns of the difference only when it copies it.
    place_version("old", "v4", changed, files);
    serve_release("v4", files);

    const Run run = install("new", "v4");

    expect_installed(run, "new", files);
    // The pack that failed its CRC is not counted as reused. What remains is seven packs and the
    // 11 bytes of "game for v4": 688128 + 11 = 688139.
    EXPECT_EQ(run.reused, 7u * 96 * 1024 + files.at("QUILLMERE.exe").size());
    EXPECT_GT(server->bytes_served("v4"), 96u * 1024);
    EXPECT_FALSE(whole_archive_asked("v4"));
}

TEST_F(PlannedInstallTest, SpanThatBreaksOffIsAskedAgainForItsRest) {
    place_version("one", "v1", release_files("v1", shared_files()));
    ReleaseFiles new_files = release_files("v5", shared_files());
    new_files["data/pack0.dat"] = pseudo_random_bytes(96 * 1024, 4242);
    RangeRules rules;
    // The end records' answer is shorter: the member's is the one cut.
    rules.cut_first_part_after = 70 * 1024;
    // The cut at 71680 bytes lies between the two sizes that matter: the end records' answer is at
    // most 65633 bytes, and the changed pack is 98304. A pack smaller than the cut, or a cut below
    // the first answer's size, would test something else.
    serve_release("v5", new_files, rules);

    const Run run = install("five", "v5");

    expect_installed(run, "five", new_files);
    EXPECT_FALSE(whole_archive_asked("v5"));
    // The log line proves that the cut took place; without it the test would also pass on a
    // transfer that never broke off.
    EXPECT_NE(run.log.find("téléchargement interrompu à "), std::string::npos) << run.log;
}

// Each of these leaves the plan for the whole download, and the version is installed as today,
// "temp.zip" holding the whole archive.
struct FallbackRow {
    // Also used as the test's name, where GoogleTest accepts only letters, digits and underscores.
    const char* name;
    RangeRules rules;
    // When true, the installed version has the same paths and sizes as the release but other
    // bytes, so no CRC matches.
    bool shares_nothing = false;
};

// GoogleTest finds this by argument type and prints a failing row by its name instead of dumping
// the struct's bytes.
void PrintTo(const FallbackRow& row, std::ostream* out) { *out << row.name; }

class PlannedFallbackTest : public PlannedInstallTest, public testing::WithParamInterface<FallbackRow> {};

TEST_P(PlannedFallbackTest, InstallsFromTheWholeArchive) {
    const FallbackRow& row = GetParam();
    ReleaseFiles old_files = shared_files();
    if (row.shares_nothing) {
        // Each path's CRC serves as its seed, which gives every pack its own bytes at an unchanged
        // size. Only the CRC in the record can then rule the file out.
        for (auto& [path, content] : old_files) content = pseudo_random_bytes(content.size(), crc_of(path));
    }
    place_version("one", "v1", release_files("v1", old_files));
    ReleaseFiles new_files = release_files("v6", shared_files());
    new_files["data/pack2.dat"] = pseudo_random_bytes(96 * 1024, 77);
    const std::string archive = serve_release("v6", new_files, row.rules);

    const Run run = install("six", "v6");

    expect_installed(run, "six", new_files);
    EXPECT_TRUE(whole_archive_asked("v6"));
    // The whole archive must have replaced anything the plan had put in "temp.zip" before it gave
    // up, and the unpack folder must be gone. No reuse is reported, even for the rows where the
    // server had answered some ranges first.
    EXPECT_EQ(read_file(store().temp_zip()), archive);
    EXPECT_EQ(run.reused, 0u);
    EXPECT_FALSE(fs::exists(store().temp_unpack()));
}

RangeRules ranges_ignored() {
    // The server ignores the range asked for and sends the whole archive with status 200.
    RangeRules rules;
    rules.honoured = false;
    return rules;
}

RangeRules ranges_refused_after(int parts) {
    // `parts` is how many ranges the server answers before it refuses, so the plan can be stopped
    // at different stages.
    RangeRules rules;
    rules.parts_before_refusal = parts;
    return rules;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlannedFallbackTest,
    testing::Values(FallbackRow{"server_answers_ranges_with_200", ranges_ignored(), false},
                    FallbackRow{"server_answers_one_range_then_refuses_the_next", ranges_refused_after(1), false},
                    FallbackRow{"server_refuses_the_members_after_the_end_records", ranges_refused_after(2), false},
                    FallbackRow{"no_installed_version_shares_anything", RangeRules{}, true}),
    [](const testing::TestParamInfo<FallbackRow>& info) { return std::string(info.param.name); });

TEST_F(PlannedInstallTest, DirectoryNotWhereItsEndSaysFallsBackToTheWholeArchive) {
    place_version("one", "v1", release_files("v1", shared_files()));
    const fs::path file = scratch / "v7.zip";
    const ReleaseFiles files = release_files("v7", shared_files());
    write_zip(file, zip_members("v7", files));
    std::string archive = read_file(file);
    // The end record's directory offset, one byte on: no directory entry starts there.
    const std::size_t end_record = archive.rfind(std::string("PK\x05\x06", 4));
    // The directory's offset is a little-endian number starting 16 bytes into the end record, so
    // changing its lowest byte is enough to point it elsewhere. The search above runs from the
    // back because the signature could also turn up in the packs' random bytes.
    archive[end_record + 16] = static_cast<char>(archive[end_record + 16] + 1);
    // Served directly, since `serve_release` would build and serve an undamaged archive.
    server->serve_ranges("v7", archive);

    const Run run = install("seven", "v7");

    // The whole archive has the same fault, and its unpacking says so as it does today.
    EXPECT_FALSE(run.outcome.has_value());
    EXPECT_NE(run.failure.find("unpack \"" + path_text(store().temp_zip()) + "\""), std::string::npos) << run.failure;
    EXPECT_TRUE(whole_archive_asked("v7"));
    EXPECT_EQ(read_file(store().temp_zip()), archive);
}

// What the plan takes from installed files, on a directory of its own making.
struct ReuseRow {
    const char* name;
    std::vector<std::string> members;  // "name size crc"
    std::vector<ReusableFile> reusable;
    std::vector<std::optional<std::size_t>> source;
};

// `name` lasts: a directory entry holds a view of its names.
DirectoryEntry entry_of(std::string_view name, std::uint64_t size, std::uint32_t crc, std::uint64_t offset) {
    // Packed size equals size, as for a stored member. The name goes into both name fields
    // unchanged, so a row may use odd spellings such as "t//x".
    DirectoryEntry entry;
    entry.name = name;
    entry.path_name = name;
    entry.fields.size = size;
    entry.fields.packed_size = size;
    entry.fields.crc = crc;
    entry.local_offset = offset;
    return entry;
}

TEST(ReusePlanTest, MatchesBySizeAndCrcPreferringTheSamePath) {
    // "x" and "y" share size and CRC, so either could supply a matching member, and the choice
    // between them shows the order of preference. The expected `source` values are indexes into
    // this list.
    const std::vector<ReusableFile> reusable{
        {.file = "/a/x", .path = "x", .size = 10, .crc = 1},
        {.file = "/a/y", .path = "y", .size = 10, .crc = 1},
        {.file = "/a/z", .path = "z", .size = 20, .crc = 2},
    };
    // "t/y" matches both of the first two files and takes index 1 because its path below "t" is
    // the same. "t/w" has no namesake and takes the first match, index 0. The other rows each fail
    // one condition: CRC, size, top folder, or being a file.
    const struct {
        const char* name;
        DirectoryEntry entry;
        std::optional<std::size_t> source;
    } rows[] = {
        {"same_path_first", entry_of("t/y", 10, 1, 0), 1},
        {"any_path_after", entry_of("t/w", 10, 1, 0), 0},
        {"other_crc", entry_of("t/x", 10, 9, 0), std::nullopt},
        {"other_size", entry_of("t/z", 21, 2, 0), std::nullopt},
        {"outside_the_top_folder", entry_of("u/x", 10, 1, 0), std::nullopt},
        {"a_folder", entry_of("t/x/", 10, 1, 0), std::nullopt},
    };
    for (const auto& row : rows) {
        const ReusePlan plan = plan_reuse({.entries = {row.entry}, .offset = 100}, "t", reusable);
        EXPECT_EQ(plan.source.at(0), row.source) << row.name;
    }
    // Of two members landing on one file, the archive's last wins when unpacked: neither is copied.
    const ReusePlan twice =
        plan_reuse({.entries = {entry_of("t/x", 10, 1, 0), entry_of("t//x", 10, 1, 50)}, .offset = 100}, "t", reusable);
    EXPECT_EQ(twice.source, (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt}));
}

TEST(ReusePlanTest, SpansJoinMembersThatTouchOrLieClose) {
    const ArchiveDirectory directory{
        .entries = {entry_of("a", 0, 0, 0), entry_of("b", 0, 0, 100), entry_of("c", 0, 0, 200),
                    entry_of("d", 0, 0, 100000), entry_of("e", 0, 0, 300000)},
        .offset = 400000};
    // Where each member's bytes end, in the directory's order. The spans are worked out from
    // offsets and these ends, so the zero sizes in the entries do not matter.
    const std::vector<std::uint64_t> ends{100, 200, 300, 200000, 400000};
    // `in_place` marks members that need no fetching, and a span is a start and a length. In the
    // second row "b" is in place but lies between "a" and "c", and its 100 bytes are fetched along
    // with them to make one span. From 300 to 100000 the gap is far over 16 KiB, so "d" gets a
    // span of its own.
    const struct {
        const char* name;
        std::vector<bool> in_place;
        std::vector<ByteSpan> spans;
    } rows[] = {
        {"all", {false, false, false, false, false}, {{0, 300}, {100000, 100000}, {300000, 100000}}},
        {"a_gap_closer_than_16_KiB", {false, true, false, true, true}, {{0, 300}}},
        {"none", {true, true, true, true, true}, {}},
        {"far_apart", {true, false, true, false, false}, {{100, 100}, {100000, 100000}, {300000, 100000}}},
    };
    for (const auto& row : rows) EXPECT_EQ(spans_to_fetch(directory, ends, row.in_place), row.spans) << row.name;
}

}  // namespace
