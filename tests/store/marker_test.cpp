/*
 * Checks the small text file that names a save slot and the launcher folder it was written by. The
 * writing tests compare exact bytes and read them back, and two tables of texts run through the
 * parser, where a bad marker has to surface as LauncherError. The later tests build SaveMarker
 * values and ask other_launcher_folder whether they point to a different launcher, first by path
 * alone, then with the id that launcher_identity keeps in the folder. Each test works in a
 * temporary folder of its own, so none depends on another.
 */
#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "store/launcher_identity.h"
#include "store/layout.h"
#include "store/marker.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* line_end = "\r\n";
#else
constexpr const char* line_end = "\n";
#endif
// The third line is the empty one at the end. The bytes are compared as they are, hence the
// platform's line end.
const std::string expected_run_2 = std::string("[Info]") + line_end + "name = Run 2" + line_end + line_end;

TEST(WriteMarker, WritesExactlyThreeLinesAndReplacesAnOldMarker) {
    TempFolder temp;
    // Longer than the new text, so writing over it without cutting it off would leave a tail
    // behind.
    write_file(temp / marker_file_name, "[Info]\nname = an older and much longer slot name\n\n");
    write_marker(temp.path(), "Run 2");
    EXPECT_EQ(read_file(temp / marker_file_name), expected_run_2);
    EXPECT_EQ(read_marker_name(temp.path()), "Run 2");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside the marker";
}

TEST(WriteMarker, FailsCleanlyWhenTheFolderIsMissing) {
    TempFolder temp;
    // The launcher folder given here exists, so the failure can come only from the missing folder
    // the marker should go into.
    EXPECT_THROW(write_marker(temp / "missing", "a", temp.path()), LauncherError);
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

struct MarkerCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters,
    // digits and underscores.
    const char* label;
    const char* text;
    const char* name;  // nullptr: the read fails
};

// The first separator splits a line, so "name = a=b:c" gives "a=b:c". "%%" becomes "%", while a
// lone "%" stays. Keys ignore case, which makes "name" and "NAME" duplicates, but "[info]" is not
// "[Info]". One byte order mark at the very start is dropped; a second one spoils the line it
// stands in. A bad line fails the whole read even after a good name.
const MarkerCase marker_cases[] = {
    {"as_written", "[Info]\nname = Run 2\n\n", "Run 2"},
    {"windows_line_ends", "[Info]\r\nname = Run 2\r\n\r\n", "Run 2"},
    {"key_case_and_colon", "[Info]\nName:slot", "slot"},
    {"blanks_around_key_and_value", "[Info]\n   NAME   =   spaced out  \n", "spaced out"},
    {"comments_and_blank_lines", "# hand edited\n\n; another\n[Info]\n  # indented comment\nname = a\n", "a"},
    {"no_inline_comments", "[Info]\nname = a ;b\n", "a ;b"},
    {"double_percent", "[Info]\nname = 100%% done\n", "100% done"},
    {"lone_percent", "[Info]\nname = 50% off\n", "50% off"},
    {"equals_in_value", "[Info]\nname = a=b:c\n", "a=b:c"},
    {"other_sections_and_keys", "[Other]\nname = wrong\n[Info]\nlevel = 3\nname = right\n", "right"},
    {"empty_value", "[Info]\nname =\n", ""},
    {"byte_order_mark", "\xEF\xBB\xBF[Info]\r\nname = Run 2\r\n", "Run 2"},
    {"byte_order_mark_before_a_comment", "\xEF\xBB\xBF; saved by an editor\n[Info]\nname = a\n", "a"},
    {"two_byte_order_marks", "\xEF\xBB\xBF\xEF\xBB\xBF[Info]\nname = a\n", nullptr},
    {"byte_order_mark_inside", "[Info]\n\xEF\xBB\xBFname = a\n", nullptr},
    {"section_lower_case", "[info]\nname = a\n", nullptr},
    {"no_section", "name = a\n", nullptr},
    {"no_name_key", "[Info]\nnom = a\n", nullptr},
    {"name_in_other_section", "[Other]\nname = a\n", nullptr},
    {"duplicate_section", "[Info]\nname = a\n[Info]\nlevel = 1\n", nullptr},
    {"duplicate_key_other_case", "[Info]\nname = a\nNAME = b\n", nullptr},
    {"garbage_line", "[Info]\nname = a\njust words\n", nullptr},
    {"empty_file", "", nullptr},
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// MarkerCase; failures then show the label instead of raw bytes.
void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.label; }

class ReadMarker : public testing::TestWithParam<MarkerCase> {};

TEST_P(ReadMarker, ReadsHandWrittenMarkersByTheCommonRules) {
    const MarkerCase& c = GetParam();
    TempFolder temp;
    write_file(temp / marker_file_name, c.text);
    if (c.name != nullptr) {
        EXPECT_EQ(read_marker_name(temp.path()), c.name);
    } else {
        EXPECT_THROW(read_marker_name(temp.path()), LauncherError);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadMarker, testing::ValuesIn(marker_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(WriteMarker, NamesTheLauncherFolderInOneMoreLineOfPrintableAscii) {
#ifdef _WIN32
    // A blank becomes %20, the two bytes of the accented letter %C3%A9 and the percent sign %25;
    // separators stay as they are.
    const fs::path launcher = path_from_text("E:\\Jean Dupont\\caf\xC3\xA9 100%");
    const std::string escaped = "E:\\Jean%20Dupont\\caf%C3%A9%20100%25";
#else
    const fs::path launcher = path_from_text("/home/Jean Dupont/caf\xC3\xA9 100%");
    const std::string escaped = "/home/Jean%20Dupont/caf%C3%A9%20100%25";
#endif
    EXPECT_EQ(marker_text("Run 2", launcher), std::string("[Info]") + line_end + "name = Run 2" + line_end +
                                                  "launcher = " + escaped + line_end + line_end);
    TempFolder temp;
    write_marker(temp.path(), "Run 2", launcher);
    const SaveMarker marker = read_marker(temp.path());
    EXPECT_EQ(marker.slot_name, "Run 2");
    EXPECT_EQ(marker.launcher_folder, launcher);
}

// Whatever the folder's name, the key's value is one line that the common rules read back as
// written: no line end, no blank at either end, no "%%" (read as "%"), nothing a code page changes.
TEST(WriteMarker, EveryLauncherFolderComesBackExactly) {
    TempFolder temp;
    // Each name would be misread if written plainly: outer blanks would be trimmed, "[Info]" would
    // open a second section, "50%%" would come back as "50%", and "%41" as "A".
    const std::string names[] = {" lead and trail ",
                                 "a\nb\r\n[Info]",
                                 "50%%",
                                 "%41",
                                 "tab\tinside",
                                 "a=b:c;#",
#ifndef _WIN32
                                 "caf\xE9 not UTF-8",
#endif
                                 "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96"};
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        const fs::path launcher = temp / path_from_text(name);
        const std::string text = marker_text("A", launcher);
        // 11 is the length of "launcher = ".
        const std::string value = text.substr(text.find("launcher = ") + 11);
        const std::string line = value.substr(0, value.find_first_of("\r\n"));
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
        // 0x7f. The blank, 0x20, is refused as well.
        for (char c : line) EXPECT_TRUE(c > 0x20 && c < 0x7f) << "byte " << int(static_cast<unsigned char>(c));
        EXPECT_EQ(line.find("%%"), std::string::npos);
        EXPECT_EQ(parse_marker(text, "test.ini").launcher_folder, launcher);
        EXPECT_EQ(parse_marker_name(text, "test.ini"), "A");
    }
}

struct LauncherKeyCase {
    const char* label;
    const char* text;
    const char* launcher_folder;  // as read
};

// Hex digits are read in either case. A "%" without two hex digits after it stays as written, so
// "/50% off/%4" comes back unchanged. A missing key, or one in another section, gives an empty
// folder and no failure.
const LauncherKeyCase launcher_key_cases[] = {
    {"as_written", "[Info]\nname = a\nlauncher = /home/x/Quillmere%20Launcher\n\n", "/home/x/Quillmere Launcher"},
    {"none_in_a_marker_of_before", "[Info]\nname = a\n\n", ""},
    {"key_case_colon_and_blanks", "[Info]\nname = a\n  LAUNCHER:/x  \n", "/x"},
    {"before_the_name", "[Info]\nlauncher = /x\nname = a\n", "/x"},
    {"lower_case_hex", "[Info]\nname = a\nlauncher = /caf%c3%a9\n", "/caf\xC3\xA9"},
    {"hand_written_lone_percent", "[Info]\nname = a\nlauncher = /50% off/%4\n", "/50% off/%4"},
    {"in_another_section", "[Other]\nlauncher = /x\n[Info]\nname = a\n", ""},
};

void PrintTo(const LauncherKeyCase& c, std::ostream* out) { *out << c.label; }

class ReadLauncherKey : public testing::TestWithParam<LauncherKeyCase> {};

TEST_P(ReadLauncherKey, IsReadByTheSameRulesAndLeavesTheNameAsItWas) {
    const LauncherKeyCase& c = GetParam();
    const SaveMarker marker = parse_marker(c.text, "test.ini");
    EXPECT_EQ(marker.slot_name, "a");
    EXPECT_EQ(path_text(marker.launcher_folder), c.launcher_folder);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadLauncherKey, testing::ValuesIn(launcher_key_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ReadLauncherKey, GivenTwiceFailsAsAnyKeyDoes) {
    // The two spellings are one key, since case is ignored.
    EXPECT_THROW(parse_marker("[Info]\nname = a\nlauncher = /x\nLauncher = /y\n", "test.ini"), LauncherError);
}

// Which markers Save here may follow into this launcher's slots.
TEST(OtherLauncherFolder, OnlyAnotherFolderThatStillExists) {
    TempFolder temp;
    const StoreLayout store{temp / "here"};
    fs::create_directories(store.launcher_folder);
    fs::create_directories(temp / "there");
    struct Case {
        const char* label;
        fs::path written_by;
        fs::path other;
    };
    // An empty last field means there is no other launcher to follow. "there/../here" must be
    // recognised as this folder although its text differs, and a relative path is refused whatever
    // it might lead to.
    std::vector<Case> cases = {
        {"no key", {}, {}},
        {"this folder", store.launcher_folder, {}},
        {"this folder, spelled otherwise", temp / "there" / ".." / "here", {}},
        {"another folder", temp / "there", temp / "there"},
        {"another folder, gone", temp / "gone", {}},
        {"a relative path", "there", {}},
    };
#ifndef _WIN32
    fs::create_directory_symlink(store.launcher_folder, temp / "link to here");
    cases.push_back({"a link to this folder", temp / "link to here", {}});
#endif
    for (const Case& c : cases) {
        // The empty third field is the id, so the path alone decides here.
        EXPECT_EQ(other_launcher_folder(SaveMarker{"a", c.written_by, {}}, store), c.other) << c.label;
    }
}

// With an id, the folder is known by the id that moved with it; the path tells a copy apart.
TEST(OtherLauncherFolder, ByTheIdThatMovesWithTheFolder) {
    TempFolder temp;
    const StoreLayout store{temp / "here"};
    fs::create_directories(store.launcher_folder);
    const std::string here = launcher_identity(store.launcher_folder);
    fs::create_directories(temp / "copied from");
    // launcher_identity has to run first, as it makes the file copied here. Two folders then share
    // one id, as after copying a whole launcher folder.
    fs::copy_file(store.launcher_folder / launcher_identity_file_name,
                  temp / "copied from" / launcher_identity_file_name);
    fs::create_directories(temp / "another");
    const std::string another = launcher_identity(temp / "another");
    struct Case {
        const char* label;
        fs::path written_by;
        std::string id;
        fs::path other;
    };
    // The same id means this folder, unless the folder at the written path carries that id too:
    // then it is the one copied from. With a different id the written path is returned if a folder
    // is there, even when it is this launcher's own path, and nothing is returned if it is gone.
    const Case cases[] = {
        {"this folder", store.launcher_folder, here, {}},
        {"this folder, written before it moved here", temp / "gone", here, {}},
        {"this folder, moved here from a path now holding another folder", temp / "another", here, {}},
        {"the folder this one was copied from, still there", temp / "copied from", here, temp / "copied from"},
        {"another folder", temp / "another", another, temp / "another"},
        {"another folder, moved away from this folder's path", store.launcher_folder, another, store.launcher_folder},
        {"another folder, moved away, nothing at its path", temp / "gone", another, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(other_launcher_folder(SaveMarker{"a", c.written_by, c.id}, store), c.other) << c.label;
    }
}

TEST(LauncherIdentity, MadeOnceAndWrittenIntoTheMarker) {
    TempFolder temp;
    const fs::path launcher = temp / "launcher";
    fs::create_directories(launcher);
    // Asked before launcher_identity, because this call only looks and gives "" where no id was
    // made yet.
    EXPECT_EQ(existing_launcher_identity(launcher), "");
    const std::string id = launcher_identity(launcher);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(launcher_identity(launcher), id);
    fs::create_directories(temp / "other");
    EXPECT_NE(launcher_identity(temp / "other"), id);
    write_marker(temp.path(), "A", launcher);
    EXPECT_EQ(read_file(temp / marker_file_name), marker_text("A", launcher, id));
    EXPECT_EQ(read_marker(temp.path()).launcher_id, id);
    // A folder whose id cannot be made is named by its path alone.
    write_marker(temp.path(), "A", temp / "missing");
    // The write still succeeds; the expected text is built without an id.
    EXPECT_EQ(read_file(temp / marker_file_name), marker_text("A", temp / "missing"));
}

TEST(ReadMarker, MissingFileFailsNamingItsPath) {
    TempFolder temp;
    // Gives the failure's text, or an empty string when nothing was thrown, which the message
    // below tells apart.
    const std::string failure = launcher_error_of([&] { read_marker_name(temp.path()); });
    EXPECT_NE(failure.find(marker_file_name), std::string::npos)
        << (failure.empty() ? "a missing marker was read" : failure);
}

}  // namespace
