/*
 * Checks that a version record reads back equal to what was written, that damaged text is refused
 * with a LauncherError, and that a record follows its version through a move and a delete. One
 * sample record feeds these tests: its written text is the intact copy that the damage rows edit,
 * so the literals in those rows must match the sample's values. Each test works in temp folders of
 * its own and needs nothing another test left behind.
 */
#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "store/entry_actions.h"
#include "store/layout.h"
#include "store/version_record.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The damage rows search for text made from these values, so change both together: six paths give
// "members 6", and the first member's size gives "member 4294967296 ".
VersionRecord sample_record() {
    VersionRecord record;
    record.tag = "v2.14 beta%";
    record.folder_device = 2049;
    // The largest value 64 unsigned bits hold; a reader that went through a signed type would not
    // bring it back.
    record.folder_file = 18'446'744'073'709'551'615ULL;
    // Just past the signed 32-bit range: 2147483648 + 5 is the 2147483653 that the "a field
    // missing" row looks for.
    record.archive_size = 2'147'483'648ULL + 5;
    record.etag = "\"5f-a b\"";
    record.last_modified = "";
    // Names no line or field may break on: blanks, escapes, line ends, bytes that are no UTF-8.
    const char* paths[] = {"QUILLMERE.exe",    "data/a.pak",         "with blank/and %41 percent",
                           "line\nend\rtab\t", "\xff\xfe not utf-8", "caf\xc3\xa9/\xe2\x9c\x93.txt"};
    std::uint64_t offset = 0;
    for (const char* path : paths) {
        record.members.push_back({.path = path,
                                  .size = 4'294'967'296ULL + offset,
                                  .crc32 = 0xdeadbeef,
                                  .mode = 0100755,
                                  .local_header_offset = offset,
                                  .packed_size = 17,
                                  .method = 8,
                                  .modified_ns = -1'234'567'890'123LL + static_cast<std::int64_t>(offset)});
        // Makes size, offset and time differ from member to member, so members read back in the
        // wrong order compare unequal.
        offset += 1000;
    }
    return record;
}

TEST(VersionRecord, ReadsBackWhatWasWritten) {
    TempFolder temp;
    const VersionRecord record = sample_record();
    write_version_record(temp / "r", record);
    // The reader returns an optional, and an empty one never equals a record, so this also fails
    // when no record is found.
    EXPECT_EQ(read_version_record(temp / "r"), record);

    // Written a part at a time: a record of many members spans several, a line across each border.
    VersionRecord large = sample_record();
    // Integer division puts a hundred files in each folder: i = 4999 becomes data/49/file4999.dat.
    for (int i = 0; i < 5000; ++i) {
        large.members.push_back({.path = "data/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".dat",
                                 .size = static_cast<std::uint64_t>(i),
                                 .local_header_offset = static_cast<std::uint64_t>(i) * 77});
    }
    write_version_record(temp / "r", large);
    EXPECT_EQ(read_version_record(temp / "r"), large);

    VersionRecord empty;
    empty.tag = "v1";
    // The shortest record goes over the longest, so any text left from the 5000 members would show
    // in the next read.
    write_version_record(temp / "r", empty);
    EXPECT_EQ(read_version_record(temp / "r"), empty) << "a second write replaces the first";
}

// A missing file is an ordinary answer, nullopt, whereas an empty file counts as damage and throws
// (the first damage row).
TEST(VersionRecord, MissingFileIsNoRecord) {
    TempFolder temp;
    EXPECT_EQ(read_version_record(temp / "none"), std::nullopt);
}

std::string written_text() {
    TempFolder temp;
    write_version_record(temp / "r", sample_record());
    return read_file(temp / "r");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// A plain function pointer is enough because the rows' lambdas capture nothing; each gets the
// intact text and returns a changed copy.
struct DamagedCase {
    const char* label;
    std::string (*damage)(const std::string& text);
};

const DamagedCase damaged_cases[] = {
    {"empty", [](const std::string&) { return std::string(); }},
    {"cut before its end line", [](const std::string& t) { return t.substr(0, t.rfind("end\n")); }},
    {"cut inside a member line", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
    {"no line end at the end", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
    {"a member line lost",
     [](const std::string& t) {
         // The blank after "member" keeps the search off the "members 6" line. The cut takes the
         // line end too, leaving five well-formed member lines under a count of six.
         const std::size_t first = t.find("member ");
         return t.substr(0, first) + t.substr(t.find('\n', first) + 1);
     }},
    {"a member more than counted", [](const std::string& t) { return replaced(t, "members 6\n", "members 5\n"); }},
    {"text after its end", [](const std::string& t) { return t + "member 1 0 0 0 0 0 0 x\n"; }},
    {"another format",
     [](const std::string& t) { return replaced(t, "quillmere-version-record 1", "quillmere-version-record 2"); }},
    {"a size that is no number", [](const std::string& t) { return replaced(t, "member 4294967296 ", "member 42x "); }},
    {"a signed size", [](const std::string& t) { return replaced(t, "member 4294967296 ", "member +4294967296 "); }},
    {"a broken escape", [](const std::string& t) { return replaced(t, "%25", "%2"); }},
    {"a raw blank in the tag", [](const std::string& t) { return replaced(t, "tag v2.14%20", "tag v2.14 "); }},
    {"a path that climbs out", [](const std::string& t) { return replaced(t, " data/a.pak\n", " ../a.pak\n"); }},
    {"an absolute path", [](const std::string& t) { return replaced(t, " data/a.pak\n", " /etc/a.pak\n"); }},
    {"an empty component", [](const std::string& t) { return replaced(t, " data/a.pak\n", " data//a.pak\n"); }},
    {"a backslash in a path", [](const std::string& t) { return replaced(t, " data/a.pak\n", " data\\a.pak\n"); }},
    {"a folder identity cut short", [](const std::string& t) { return replaced(t, "folder 2049 ", "folder 2049"); }},
    {"a field missing", [](const std::string& t) { return replaced(t, "archive-size 2147483653\n", ""); }},
};

TEST(VersionRecord, DamagedRecordFailsClearly) {
    const std::string intact = written_text();
    for (const DamagedCase& row : damaged_cases) {
        SCOPED_TRACE(row.label);
        TempFolder temp;
        // The damage is applied outside the try block, so an exception from a row's own edit is
        // not taken for the reader's refusal.
        write_file(temp / "r", row.damage(intact));
        try {
            (void)read_version_record(temp / "r");
            // Reached only when the read returned; it records the failure without throwing, so the
            // remaining rows still run.
            ADD_FAILURE() << "read as a record";
        } catch (const LauncherError& error) {
            EXPECT_NE(std::string(error.what()).find("the record is damaged"), std::string::npos) << error.what();
        }
    }
}

TEST(VersionRecord, LiesBesideItsVersionWithoutBeingListed) {
    TempFolder temp;
    const StoreLayout store{temp.path()};
    fs::create_directories(store.version("v1"));
    write_version_record(version_record_path(store, "v1"), sample_record());
    EXPECT_EQ(version_record_path(store, "v1").parent_path(), store.versions());
    // The record lies in the same folder as the version folders, so the listing has to tell the
    // two apart.
    EXPECT_EQ(list_versions(store), std::vector<std::string>{"v1"});
}

TEST(VersionRecord, MovesAndGoesWithItsVersion) {
    TempFolder temp;
    const StoreLayout store{temp.path()};
    fs::create_directories(store.version("old"));
    write_version_record(version_record_path(store, "old"), sample_record());

    // Moves the record alone: the folder of "old" stays where it is, and "new" gets its folder
    // further down.
    move_version_record(store, "old", "new");
    EXPECT_FALSE(fs::exists(version_record_path(store, "old")));
    EXPECT_EQ(read_version_record(version_record_path(store, "new")), sample_record());
    EXPECT_NO_THROW(move_version_record(store, "none", "other")) << "a version without a record moves as before";
    // Moving a record that does not exist must not leave an empty one under the new name.
    EXPECT_FALSE(fs::exists(version_record_path(store, "other")));

    // The delete needs an installed version to work on; the record moved earlier already waits
    // beside this folder.
    fs::create_directories(store.version("new"));
    delete_installed_version(store, "new");
    EXPECT_FALSE(fs::exists(store.version("new")));
    EXPECT_FALSE(fs::exists(version_record_path(store, "new")));
    EXPECT_TRUE(fs::exists(store.version("old"))) << "only the deleted version's record goes";
    fs::create_directories(store.version("plain"));
    EXPECT_NO_THROW(delete_installed_version(store, "plain")) << "a version without a record is deleted as before";
}

}  // namespace
