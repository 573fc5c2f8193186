// The Windows branches of the platform layer and the store: login name, game data folder name,
// the marker in the ANSI code page with CR LF and the names it can hold, the local time stamp,
// and the rename that never replaces.
#include <windows.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drive_present.h"
#include "platform/launcher_error.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/player_line.h"
#include "platform/text_encoding.h"
#include "platform/user.h"
#include "slots/launch.h"
#include "store/folder_ops.h"
#include "store/game_data_folder.h"
#include "store/layout.h"
#include "store/marker.h"
#include "store/merging_copy.h"
#include "store/names.h"
#include "store/partial_copy.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Asks the system directly, so that login_name() is compared with an answer that does not come
// from the launcher's own code. A failed call gives an empty text, which cannot match, since the
// test also demands a login name that is not empty.
std::string windows_user_name() {
    wchar_t buffer[257];
    // Counted in characters, not bytes. The call reads it as the room in the buffer and overwrites
    // it with the number of characters it stored.
    DWORD length = sizeof buffer / sizeof buffer[0];
    if (!GetUserNameW(buffer, &length)) return "";
    // The stored count includes the terminating NUL: "Zoé" comes back as 4, and 3 characters are
    // kept. Without the -1 the NUL would become part of the name.
    return path_text(fs::path(std::wstring(buffer, length - 1)));
}

// `utf8` in the ANSI code page, as the system itself converts it.
std::string ansi_bytes(const std::wstring& text) {
    // The first call has no output buffer and only returns the number of bytes needed; the second
    // one fills exactly that many. As the source length is given explicitly, no terminating NUL is
    // counted or written.
    int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}

}  // namespace

TEST(WindowsUser, LoginNameIsTheWindowsUserName) {
    const std::string login = login_name();
    EXPECT_FALSE(login.empty());
    EXPECT_EQ(login.find('\0'), std::string::npos) << "the terminating NUL leaked into the name";
    EXPECT_EQ(login, windows_user_name());
}

TEST(WindowsUser, GameDataFolderIsOnDriveEUnderTheLoginName) {
    const std::string login = login_name();
    EXPECT_EQ(path_text(game_data_folder(login)), "E:\\Users\\" + login + "\\AppData\\Local\\QUILLMERE");

    // A space and a non-ASCII letter must both pass through unchanged, whatever the login name of
    // the machine that runs the test.
    for (const std::string name : {"Jean Dupont", "Zo\xC3\xA9"}) {
        const fs::path folder = game_data_folder(name);
        EXPECT_EQ(path_text(folder), "E:\\Users\\" + name + "\\AppData\\Local\\QUILLMERE");
        EXPECT_TRUE(folder.is_absolute()) << path_text(folder);
        EXPECT_EQ(folder.root_name(), fs::path(L"E:"));
        // Three steps up from QUILLMERE lead past Local and AppData to the user's folder, which
        // shows that the name forms exactly one path component.
        EXPECT_EQ(path_text(folder.parent_path().parent_path().parent_path().filename()), name);
    }
}

// A Windows name is UTF-16 that need not be well-formed: a lone surrogate has a text too, which
// brings back that very name, and a listing shows such a folder instead of failing.
TEST(WindowsPathText, ANameWithALoneSurrogateHasATextThatGivesItBack) {
    // `name` is the UTF-16 form and `text` the bytes expected for it. A lone surrogate takes three
    // bytes, by the bit pattern UTF-8 uses for other values of that size: 0xD800 gives ED A0 80. A
    // proper pair is joined first, so D83D DE00 is the one character U+1F600 in four bytes, F0 9F
    // 98 80, and not two groups of three.
    struct Case {
        std::wstring name;
        std::string text;
    };
    const Case cases[] = {
        {L"caf\u00e9", "caf\xC3\xA9"},
        {std::wstring(L"caf") + wchar_t(0xD800), "caf\xED\xA0\x80"},
        {wchar_t(0xDC00) + std::wstring(L"x"), "\xED\xB0\x80x"},
        {std::wstring(L"a") + wchar_t(0xD83D), "a\xED\xA0\xBD"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_text(fs::path(c.name)), c.text);
        EXPECT_EQ(path_from_text(c.text).native(), c.name);
    }
    // This direction loses information: E9 announces a three-byte sequence that does not follow,
    // so the path gets the replacement character and its text is no longer the one given.
    EXPECT_EQ(path_from_text("caf\xE9").native(), std::wstring(L"caf\ufffd")) << "a stray byte stands for U+FFFD";

    TempFolder folder;
    const fs::path lone(std::wstring(L"caf") + wchar_t(0xD800));
    std::error_code error;
    fs::create_directory(folder / lone, error);
    // The conversions are already checked by now; only the part that needs such a folder on disk
    // is skipped.
    if (error) GTEST_SKIP() << "this file system takes no lone surrogate: " << error.message();
    EXPECT_EQ(list_folders(folder.path()), std::vector<std::string>{"caf\xED\xA0\x80"});
    // The listed text must lead back to the folder itself, not just look right.
    EXPECT_TRUE(fs::is_directory(folder.path() / path_from_text(list_folders(folder.path()).front())));
}

TEST(WindowsMarker, IsWrittenWithCrLfLineEnds) {
    TempFolder folder;
    write_marker(folder.path(), "old slot");
    // The second name is shorter than the first, so bytes left over from the old marker would show
    // in the comparison of the whole file.
    write_marker(folder.path(), "Run 2");  // replaces the first one
    EXPECT_EQ(read_file(folder / marker_file_name), "[Info]\r\nname = Run 2\r\n\r\n");
    EXPECT_EQ(read_marker_name(folder.path()), "Run 2");
    EXPECT_FALSE(fs::exists(partial_copy_path(folder / marker_file_name)));
}

TEST(WindowsMarker, IsWrittenInTheAnsiCodePage) {
    TempFolder folder;
    const std::string name = "Zo\xC3\xA9 1";  // UTF-8, as the windows hand it over
    write_marker(folder.path(), name);
    const std::string bytes = read_file(folder / marker_file_name);
    // The expected bytes come from the system's own conversion, so this check is not tied to one
    // code page. The literal byte below is looked for only under 1252, where é is E9.
    EXPECT_EQ(bytes, "[Info]\r\nname = " + ansi_bytes(L"Zo\u00e9 1") + "\r\n\r\n");
    if (GetACP() == 1252) {
        EXPECT_NE(bytes.find("Zo\xE9 1"), std::string::npos);
    }
    EXPECT_EQ(read_marker_name(folder.path()), name);
}

TEST(WindowsMarker, ReadsAHandWrittenFileWithMixedLineEnds) {
    TempFolder folder;
    if (GetACP() != 1252) GTEST_SKIP() << "the bytes below are Windows-1252";
    // Besides the mixed line ends, the file has a comment before the section, a capital N, a colon
    // in place of the equals sign and no spaces around it.
    write_file(folder / marker_file_name, "; mine\r\n[Info]\nName:Run\xE9\r\n");
    EXPECT_EQ(read_marker_name(folder.path()), "Run\xC3\xA9");
}

// A marker is written in the ANSI code page: a name the page cannot hold as itself would come back
// as another name ("Ｓave1" best-fit as "Save1", "セーブ" as "???") and Save would write into that.
struct CodePageName {
    // `survives` tells whether the name comes back unchanged after a trip into code page 1252 and
    // back. `label` also becomes the test's name, so it must stay distinct from the others once
    // its punctuation is replaced.
    const char* label;
    std::string name;
    bool survives;
};

// The question mark row is there because a character the page lacks may itself turn into "?".
// Searching the result for a question mark could not tell the real one from the substitute;
// comparing the name before and after can.
const CodePageName code_page_names[] = {
    {"ASCII", "Save 1", true},
    {"accents of the page", "sauv\xC3\xA9 \xC3\xA0 No\xC3\xABl", true},
    {"euro sign of the page", "€ 100", true},
    {"empty", "", true},
    {"fullwidth letter, best-fit as S", "Ｓave1", false},
    {"katakana", "セーブ", false},
    {"Greek", "Ωmega", false},
    {"a question mark beside a character the page lacks", "?☃", false},
    {"not UTF-8", "caf\xE9", false},
};

void PrintTo(const CodePageName& c, std::ostream* out) { *out << c.label; }

class WindowsCodePage : public testing::TestWithParam<CodePageName> {};

TEST_P(WindowsCodePage, OnlyNamesThePageHoldsAsThemselvesAreWrittenIntoAMarker) {
    if (GetACP() != 1252) GTEST_SKIP() << "the rows are for Windows-1252, the code page here is " << GetACP();
    const CodePageName& c = GetParam();
    EXPECT_EQ(survives_platform_encoding(c.name), c.survives);
    if (c.survives) {
        EXPECT_EQ(from_platform_encoding(to_platform_encoding(c.name)), c.name);
        // The empty name is checked for conversion only: it is neither written into a marker nor
        // put to the slot name rule.
        if (c.name.empty()) return;
        TempFolder folder;
        write_marker(folder.path(), c.name);
        EXPECT_EQ(read_marker_name(folder.path()), c.name);
        EXPECT_EQ(launcher_error_of([&] { require_entry_name("slot name", c.name); }), "");
    } else {
        EXPECT_NE(launcher_error_of([&] { require_entry_name("slot name", c.name); }), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsCodePage, testing::ValuesIn(code_page_names), [](const auto& info) {
    std::string label = info.param.label;
    // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "not
    // UTF-8" becomes "not_UTF_8". The cast is needed because isalnum is undefined for a negative
    // char.
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
});

TEST(WindowsCodePage, TheRefusalSaysWhy) {
    EXPECT_EQ(launcher_error_of([] { require_entry_name("slot name", "Ｓave1"); }),
              "check slot name \"Ｓave1\": cannot be written in the system's code page");
}

TEST(WindowsMarker, AFileWithAByteOrderMarkIsReadAsUtf8) {
    TempFolder folder;
    // Read as Windows-1252, the bytes C3 A9 would give "Ã©", so the expected "é" shows that the
    // mark decided the encoding.
    write_file(folder / marker_file_name, "\xEF\xBB\xBF[Info]\r\nname = Zo\xC3\xA9\r\n");
    EXPECT_EQ(read_marker_name(folder.path()), "Zo\xC3\xA9");
}

TEST(WindowsTime, SafetyCopyTimeStampIsLocalTimeWithoutColons) {
    const std::string stamp = local_time_stamp(std::chrono::system_clock::now());
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        // The pattern is "0000-00-00 00-00-00", 19 characters, where '0' stands for any digit.
        // Only the shape is checked, not the time itself. Windows allows no colon in a file name,
        // hence the dashes in the time part.
        const char expected = i == 4 || i == 7 || i == 13 || i == 16 ? '-' : i == 10 ? ' ' : '0';
        EXPECT_TRUE(expected == '0' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == expected)
            << stamp;
    }
}

// `make` puts something at the target path before the rename. It is a plain function pointer, so
// the lambdas given for it must capture nothing.
struct ExistingTarget {
    const char* label;
    void (*make)(const fs::path& target);
};

void PrintTo(const ExistingTarget& target, std::ostream* out) { *out << target.label; }

class WindowsRename : public testing::TestWithParam<ExistingTarget> {};

TEST_P(WindowsRename, RefusesAnExistingTarget) {
    TempFolder store;
    const fs::path from = store / "saves" / "a";
    const fs::path to = store / "saves" / "b";
    write_file(from / "file0", "slot a");
    GetParam().make(to);

    const std::string failure = launcher_error_of([&] { rename_entry(from, to); });
    // 183 is ERROR_ALREADY_EXISTS. Checking the number keeps a failure for another reason, such as
    // a missing source, from passing as the refusal.
    EXPECT_NE(failure.find("(error 183)"), std::string::npos)
        << "onto an existing " << GetParam().label << ": " << failure;
    EXPECT_EQ(read_file(from / "file0"), "slot a");
    EXPECT_TRUE(fs::exists(to));
    // A folder in the way must not receive the source's content either: the slot is neither merged
    // into it nor lost.
    if (fs::is_directory(to)) {
        EXPECT_FALSE(fs::exists(to / "file0"));
    }
}

// The empty folder has its own row because a POSIX rename would replace one without complaint.
INSTANTIATE_TEST_SUITE_P(
    Targets, WindowsRename,
    testing::Values(ExistingTarget{"empty folder", [](const fs::path& to) { fs::create_directories(to); }},
                    ExistingTarget{"folder", [](const fs::path& to) { write_file(to / "x", "x"); }},
                    ExistingTarget{"file", [](const fs::path& to) { write_file(to, "x"); }}),
    [](const testing::TestParamInfo<ExistingTarget>& info) {
        std::string label = info.param.label;
        for (char& c : label) c = c == ' ' ? '_' : c;
        return label;
    });

// The counterpart of the refusals: without it, a rename that refused everything would pass them
// all.
TEST(WindowsRename, MovesAFolderToAFreeName) {
    TempFolder store;
    write_file(store / "saves" / "a" / "file0", "slot a");
    rename_entry(store / "saves" / "a", store / "saves" / "b");
    EXPECT_FALSE(fs::exists(store / "saves" / "a"));
    EXPECT_EQ(read_file(store / "saves" / "b" / "file0"), "slot a");
}

TEST(WindowsRename, RefusesAMissingSource) {
    TempFolder store;
    EXPECT_THROW(rename_entry(store / "a", store / "b"), LauncherError);
    EXPECT_FALSE(fs::exists(store / "b"));
}

// The shared store tests make their failing entries and mixed listings from symbolic links, which
// this runtime cannot create; these cover the same paths with plain files and folders.
TEST(WindowsFolders, ListingSkipsFiles) {
    TempFolder store;
    fs::create_directories(store / "versions" / "v2.14");
    fs::create_directories(store / "versions" / path_from_text("Zo\xC3\xA9"));
    write_file(store / "versions" / "readme.txt", "x");
    std::vector<std::string> names = list_folders(store / "versions");
    // Directory order depends on the file system. After sorting by bytes, "Z" (5A) comes before
    // "v" (76).
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Zo\xC3\xA9", "v2.14"}));
}

TEST(WindowsFolders, MergingCopyNamesWhatItCouldNotCopyAndCopiesTheRest) {
    TempFolder store;
    write_file(store / "from" / "a-good", "a");
    write_file(store / "from" / "blocked", "b");
    write_file(store / "from" / "z-good", "z");
    // A folder stands where the file "blocked" should go, so that one copy fails. The good names
    // sort on either side of it, so in name order, forward or backward, one of them comes after
    // the failure and shows that copying went on.
    fs::create_directories(store / "to" / "blocked" / "inside");
    const std::string failure = launcher_error_of([&] { merging_copy(store / "from", store / "to"); });
    EXPECT_NE(failure.find("1 entry could not be copied"), std::string::npos) << failure;
    EXPECT_NE(failure.find("blocked"), std::string::npos) << failure;
    EXPECT_EQ(read_file(store / "to" / "a-good"), "a");
    EXPECT_EQ(read_file(store / "to" / "z-good"), "z");
    EXPECT_TRUE(fs::is_directory(store / "to" / "blocked" / "inside"));
}

// Without the drive the game keeps its save on, Run says so before it touches anything, rather
// than fail in a folder creation whose reason names no drive.
TEST(WindowsDrive, ALaunchOntoAMissingDriveIsRefusedNamingIt) {
    // One bit for each drive, bit 0 for A:, so Z: is bit 25. The search goes down from Z: and
    // stops at the first clear bit.
    const DWORD drives = GetLogicalDrives();
    char letter = 0;
    for (char candidate = 'Z'; candidate >= 'F' && letter == 0; --candidate) {
        if ((drives & (1u << (candidate - 'A'))) == 0) letter = candidate;
    }
    if (letter == 0) GTEST_SKIP() << "every drive letter from F: to Z: is taken";
    const std::string drive = std::string(1, letter) + ":";
    const fs::path game_data = fs::path(drive + "\\Users\\tester\\AppData\\Local\\QUILLMERE");
    EXPECT_FALSE(drive_present(game_data));
    EXPECT_TRUE(drive_present(fs::path("C:\\")));

    TempFolder temp;
    const StoreLayout store{temp.path()};
    // The slot and the version are both in place, which leaves the missing drive as the reason to
    // refuse the launch.
    write_file(store.slot("A") / "file0", "A play");
    write_file(store.version("V") / "QUILLMERE.exe", "MZ");
    fs::create_directories(store.versions());
    std::string report, player;
    // If nothing is thrown, `report` and `player` stay empty and the comparisons below fail, so no
    // separate check for the exception is needed.
    try {
        prepare_launch(store, game_data, "V", "A");
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.kind(), FailureKind::no_drive_e);
        report = error.what();
        player = player_line("run_quillmere", error, store.launcher_folder);
    }
    EXPECT_EQ(report, "launch \"" + path_text(game_data) + "\": drive " + drive +
                          " does not exist, and the game keeps its save there");
    EXPECT_TRUE(player.starts_with("Run impossible. Le lecteur " + drive + " n'existe pas")) << player;
    // No backups folder means the refusal came before any safety copy was begun.
    EXPECT_FALSE(fs::exists(store.backups()));
}
