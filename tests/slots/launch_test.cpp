/*
 * Checks what a Run does to the game data folder. LaunchTest joins a GoogleTest fixture with
 * SlotFixture's temporary store; a typical test fills the game data folder and a slot, calls
 * prepare, then compares the log, the resulting files and the folders under backups. The cases
 * cover the merge of a slot into the game data, refusals that must leave the disk untouched, the
 * undoing of a failed copy, and which replaced files a safety copy keeps. Outside Windows, further
 * tests start a shell script as the game through launch_slot, with a RunningProgram carrying the
 * state from one launch to the next.
 */
#include "slots/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/text_encoding.h"
#include "slot_fixture.h"
#include "slots/save_back.h"
#include "store/marker.h"
#include "support/captured_output.h"
#include "support/copy_clocks.h"
#include "support/launcher_error_text.h"
#include "support/tree_snapshot.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

class LaunchTest : public ::testing::Test, public SlotFixture {
  protected:
    // GoogleTest builds a new fixture object for each test, so version V is installed afresh and a
    // test that replaces it with its own script affects no other.
    LaunchTest() { install_version("V"); }

    // prepare_launch with its log lines captured.
    std::vector<std::string> prepare(const std::string& slot_name, const std::string& version_name = "V") {
        const CapturedOutput log(1);
        prepare_launch(store, game_data, version_name, slot_name);
        return split_lines(log.text());
    }

    // `safety_copy`: the folder the launch kept the game data folder's files in, when it did.
    std::vector<std::string> expected_lines(const std::string& slot_name, bool save_files_missing,
                                            const fs::path& safety_copy = {}) const {
        // Order matters, since the tests compare whole lists. Whether one or both save files were
        // missing, a single line says so, and the safety copy's line comes last. A Run with
        // neither gives four lines.
        std::vector<std::string> lines = {"Dossier LOCAL QUILLMERE: " + game_data.string(),
                                          "les Save du Launcher se trouve a " + store.saves().string(),
                                          "jeux lancer sur la save (" + slot_name + ")"};
        if (save_files_missing) lines.push_back("no save found to be deleted");
        lines.push_back("copie de la save selectioner dans le LOCAL QUILLMERE");
        if (!safety_copy.empty()) lines.push_back("copie de sauvegarde: " + safety_copy.string());
        return lines;
    }

    // The folders under "backups", oldest first.
    std::vector<fs::path> safety_copies() const {
        std::vector<fs::path> folders;
        // Runs that keep nothing create no backups folder, and iterating over a missing folder
        // would throw.
        if (!fs::exists(store.backups())) return folders;
        for (const fs::directory_entry& entry : fs::directory_iterator(store.backups())) {
            if (entry.is_directory()) folders.push_back(entry);
        }
        // Directory iteration has no set order. The launcher's names begin with date and time,
        // largest unit first and zero-padded, so sorting them as text sorts them by age.
        std::sort(folders.begin(), folders.end());
        return folders;
    }

    // An empty path when nothing was kept, which expected_lines takes as no safety copy line. Call
    // it after prepare, or it names an earlier copy.
    fs::path newest_safety_copy() const {
        const std::vector<fs::path> folders = safety_copies();
        return folders.empty() ? fs::path() : folders.back();
    }
};

// Three rules meet here: file0 and quillmere.ini take the slot's contents, files the slot does not
// hold (keep.txt, logs/1) stay, and logs/2 is added to a folder that already exists.
TEST_F(LaunchTest, TheSlotReplacesTheSaveFilesAndOtherFilesStay) {
    fill(game_data, {{"file0", "old"}, {"quillmere.ini", "old ini"}, {"keep.txt", "game's own"}, {"logs/1", "log"}});
    make_slot(
        "A",
        {{"file0", "A play"}, {"quillmere.ini", "A ini"}, {"logs/2", "A log"}, {marker_file_name, marker_text("A")}});

    const std::vector<std::string> lines = prepare("A");
    EXPECT_EQ(lines, expected_lines("A", false, newest_safety_copy()));
    EXPECT_EQ(folder_files(game_data), (Files{{"file0", "A play"},
                                              {"quillmere.ini", "A ini"},
                                              {"keep.txt", "game's own"},
                                              {"logs/1", "log"},
                                              {"logs/2", "A log"},
                                              {marker_file_name, marker_of("A")}}));
}

TEST_F(LaunchTest, ReturnsTheVersionsGameExecutable) {
    make_slot("A", {{marker_file_name, marker_text("A")}});
    const CapturedOutput log(1);
    EXPECT_EQ(prepare_launch(store, game_data, "V", "A").program, store.version("V") / "QUILLMERE.exe");
}

TEST_F(LaunchTest, ASlotWithoutSaveFilesAfterAnotherLeavesNoneOfTheOthers) {
    make_slot("X", {{"file0", "X play"}, {"quillmere.ini", "X ini"}, {marker_file_name, marker_text("X")}});
    make_slot("B", {{marker_file_name, marker_text("B")}});
    // The first run puts X's two save files in place. Slot B holds neither, so copying alone would
    // leave them there; they must be removed for B to start without X's play.
    prepare("X");
    const std::vector<std::string> lines = prepare("B");
    EXPECT_EQ(lines, expected_lines("B", false, newest_safety_copy()));
    EXPECT_EQ(folder_files(game_data), (Files{{marker_file_name, marker_of("B")}}));
}

TEST_F(LaunchTest, EachSaveFileIsRemovedOnItsOwnAndAMissingOneIsLoggedOnce) {
    make_slot("B", {{marker_file_name, marker_text("B")}});
    for (const char* present : {"file0", "quillmere.ini"}) {
        SCOPED_TRACE(std::string("only ") + present);
        // Only the game data folder is cleared between rounds. A safety copy from the first round
        // stays, which is why the expected line takes the newest one.
        fs::remove_all(game_data);
        fill(game_data, {{present, "another slot's"}, {marker_file_name, marker_text("X")}});
        const std::vector<std::string> lines = prepare("B");
        EXPECT_EQ(lines, expected_lines("B", true, newest_safety_copy()));
        EXPECT_EQ(folder_files(game_data), (Files{{marker_file_name, marker_of("B")}}));
    }
}

// A save file that already holds the slot's bytes mixes nothing: it stays, unwritten, whichever
// slot's marker was there; one with other bytes is replaced.
TEST_F(LaunchTest, ASaveFileHoldingTheSlotsBytesIsLeftInPlace) {
    make_slot("A", {{"file0", "A play"}, {"quillmere.ini", "A ini"}, {marker_file_name, marker_text("A")}});
    for (const char* marker_of_slot : {"A", "X"}) {
        SCOPED_TRACE(std::string("the game data folder's marker names ") + marker_of_slot);
        fs::remove_all(game_data);
        fill(game_data,
             {{"file0", "A play"}, {"quillmere.ini", "X ini"}, {marker_file_name, marker_text(marker_of_slot)}});
        std::error_code error;
        // An identity stands for the file itself and not its contents: it stays the same when a
        // file is left in place and changes when a new file takes the name. It must be read before
        // the run.
        const std::optional<FileIdentity> file0 = file_identity(game_data / "file0", error);
        const std::optional<FileIdentity> ini = file_identity(game_data / "quillmere.ini", error);

        prepare("A");

        EXPECT_EQ(file_identity(game_data / "file0", error), file0);
        // The ini differs from the slot's in both rounds, even when the marker already names A, so
        // a matching marker alone must not spare the file.
        EXPECT_NE(file_identity(game_data / "quillmere.ini", error), ini);
        EXPECT_EQ(folder_files(game_data),
                  (Files{{"file0", "A play"}, {"quillmere.ini", "A ini"}, {marker_file_name, marker_of("A")}}));
    }
}

TEST_F(LaunchTest, NoGameDataFolderIsLoggedAndTheCopyCreatesIt) {
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    EXPECT_EQ(prepare("A"), expected_lines("A", true));
    EXPECT_EQ(folder_files(game_data), (Files{{"file0", "A play"}, {marker_file_name, marker_of("A")}}));
}

TEST_F(LaunchTest, RefusedBeforeAnythingIsTouched) {
    fill(game_data, {{"file0", "current"}, {"quillmere.ini", "ini"}, {marker_file_name, marker_text("A")}});
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    // One version lacks the executable and in the other a folder bears its name, so a check that
    // the path merely exists would let the second through.
    fs::create_directories(store.version("empty"));
    fs::create_directories(store.version("folder") / "QUILLMERE.exe");
    write_file(store.saves() / "F", "a file, not a slot");
#ifndef _WIN32
    // How the game will start is known before anything is touched: neither of these can.
    write_file(store.version("not executable") / game_executable_name, "#!/bin/sh\n");
    // The length is given because the text ends in a zero byte, which a plain C string would drop:
    // four bytes are written, not three. MZ is the mark that Windows programs begin with.
    write_file(store.version("windows, no wine") / game_executable_name, std::string("MZ\x90\0", 4));
    fs::permissions(store.version("windows, no wine") / game_executable_name, fs::perms::owner_all);
    // The search path now names a folder that this test does not create, so a Wine installed on
    // the machine cannot be found through it. The override stays until the test ends.
    const PathOverride no_wine((temp / "empty-path").string());
#endif
    struct Case {
        const char* what;
        std::string version;
        std::string slot;
    };
    // Each row spoils either the version or the slot and keeps the other valid, so a refusal can
    // be traced to one name.
    const Case cases[] = {
        {"missing slot", "V", "Z"},
        {"slot is a file", "V", "F"},
        {"slot name climbing out", "V", "../saves/A"},
        {"empty slot name", "V", ""},
        {"slot name with a backslash", "V", "A\\B"},
        {"missing version", "Vv", "A"},
        {"version without the game", "empty", "A"},
        {"game executable is a folder", "folder", "A"},
        {"version name climbing out", "..", "A"},
        {"version name with a colon", "C:V", "A"},
#ifndef _WIN32
        {"game neither executable nor a Windows program", "not executable", "A"},
        {"Windows program and no wine", "windows, no wine", "A"},
#endif
        {"slot on disk with \"%%\"", "V", "a%%b"},
#ifdef _WIN32
        {"slot on disk outside the code page", "V", "Ｓave1"},
#else
        {"slot on disk with a trailing blank", "V", "Save 1 "},
        {"slot on disk with a leading tab", "V", "\tSave"},
        {"slot on disk with a line end", "V", "victim\n[x]"},
        {"slot on disk with DEL", "V", "a\x7f"},
        {"slot on disk not in UTF-8", "V", "caf\xE9"},
        {"version on disk with a trailing blank", "V ", "A"},
        // The copy would walk the whole disk.
        {"slot that is a link to the root folder", "V", "Root"},
#endif
        {"typed slot name with a trailing blank", "V", "A "},
        {"typed version name with a line end", "V\n", "A"},
    };
    // Entries a user may already have, under names Run now refuses.
#ifdef _WIN32
    for (const char* name : {"a%%b", "Ｓave1"}) make_slot(name, {{"file0", "its play"}});
#else
    // These entries have to exist on disk: were they absent, the run could be refused as having no
    // such slot, and the check on the name would go untested.
    for (const char* name : {"a%%b", "Save 1 ", "\tSave", "victim\n[x]", "a\x7f", "caf\xE9"})
        make_slot(name, {{"file0", "its play"}});
    install_version("V ");
    // root_path() of the temporary folder is the root of the file system, so this slot does lead
    // to an existing folder and must still be refused.
    fs::create_directory_symlink(temp.path().root_path(), store.slot("Root"));
#endif
    const Files before = snapshot_tree(temp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CapturedOutput log(1);
        EXPECT_THROW(prepare_launch(store, game_data, c.version, c.slot), LauncherError);
        // Not even the opening lines that name the folders may appear: the checks come before the
        // log.
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(snapshot_tree(temp.path()), before);
    }
}

// Whatever marker the slot carries, or none, the game data folder must end up naming A, the slot
// that was asked for, because save_back later picks its target slot by that marker.
TEST_F(LaunchTest, TheGameDataMarkerAlwaysNamesTheLaunchedSlot) {
    struct Case {
        const char* what;
        Files slot;
        Files game_data_before;
    };
    const Case cases[] = {
        {"slot without marker, earlier marker left", {{"file0", "A"}}, {{marker_file_name, marker_text("Other")}}},
        {"slot without marker, none before", {{"file0", "A"}}, {}},
        {"slot renamed since, its marker names the old name", {{marker_file_name, marker_text("Old")}}, {}},
        {"slot marker unreadable", {{marker_file_name, "[info]\nname = A\n"}}, {}},
        {"slot marker written by hand", {{marker_file_name, "[Info]\nName:A\n"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game_data);
        fs::remove_all(store.slot("A"));
        if (!c.game_data_before.empty()) fill(game_data, c.game_data_before);
        make_slot("A", c.slot);

        prepare("A");
        EXPECT_EQ(read_marker_name(game_data), "A");
        // The right name goes into the game data folder only; the slot keeps its missing or odd
        // marker byte for byte.
        EXPECT_EQ(folder_files(store.slot("A")), c.slot);
    }
}

// A Run whose copy fails part-way puts the game data folder back as it was, its marker last: the
// previous play is where it was, and Save writes it into its own slot, as if Run had not been
// pressed.
TEST_F(LaunchTest, AFailedCopyPutsThePreviousPlayBackWithItsMarker) {
    const Files previous = {{"file0", "B play"}, {"other", "B's"}, {marker_file_name, marker_text("B")}};
    fill(game_data, previous);
    make_slot("B", {{"file0", "B play, saved before"}, {marker_file_name, marker_text("B")}});
    make_slot("A", {{"file0", "A play"}, {"new", "A's"}, {"blocked", "A's"}, {marker_file_name, marker_text("A")}});
    fs::create_directories(game_data / "blocked" / "inside");  // a folder in the way of a slot file
    const TreeSnapshot slot_a = snapshot_tree(store.slot("A"));

    std::string failure, log;
    {
        const CapturedOutput output(1);
        failure = launcher_error_of([&] { prepare_launch(store, game_data, "V", "A"); });
        log = output.text();
    }
    EXPECT_NE(failure, "");
    EXPECT_NE(log.find("rien n'a changé, tout est remis comme avant: "), std::string::npos) << log;
    EXPECT_EQ(folder_files(game_data), previous);
    // folder_files compares files only, so the empty folders in the way need a check of their own.
    EXPECT_TRUE(fs::is_directory(game_data / "blocked" / "inside"));
    EXPECT_TRUE(safety_copies().empty()) << "a copy of files that are all back in their place";

    // Saving now proves that the marker came back with the files: save_back has to choose B, and
    // B's older file0 gives way to the play that was restored.
    const SaveOutcome outcome = [&] {
        const CapturedOutput log(1);
        return save_back(store, game_data);
    }();
    EXPECT_EQ(outcome.slot, "B");
    EXPECT_EQ(read_file(store.slot("B") / "file0"), "B play");
    EXPECT_EQ(snapshot_tree(store.slot("A")), slot_a);
}

TEST_F(LaunchTest, RunKeepsWhatItReplacesInASafetyCopy) {
    fill(game_data, {{"file0", "unsaved play"},
                     {"quillmere.ini", "same ini"},
                     {"keep.txt", "game's own"},
                     {"logs/1", "same log"},
                     {"logs/2", "old log"},
                     {"shots/a.png", "a longer old shot"},
                     {marker_file_name, marker_text("B")}});
    const auto old_time = fs::last_write_time(game_data / "file0") - std::chrono::hours(30);
    // Dated 30 hours back, so the check on the kept file can tell a preserved time from that of a
    // fresh copy. The old and new text are both seven bytes long, so size alone does not show the
    // change.
    fs::last_write_time(game_data / "logs/2", old_time);
    make_slot("A", {{"file0", "A play"},
                    {"quillmere.ini", "same ini"},
                    {"logs/1", "same log"},
                    {"logs/2", "new log"},
                    {"shots/a.png", "A shot"},
                    {marker_file_name, marker_text("A")}});

    const std::vector<std::string> lines = prepare("A");
    ASSERT_EQ(safety_copies().size(), 1u);
    const fs::path kept = safety_copies().front();
    EXPECT_EQ(lines, expected_lines("A", false, kept));
    // "YYYY-MM-DD HH-MM-SS", then the slot the game data folder held, not the one launched.
    const std::string name = kept.filename().string();
    EXPECT_EQ(name.size(), 21u) << name;
    // Picks the characters at positions 4, 7, 10, 13 and 16, which gives two hyphens, a blank and
    // two more hyphens, whatever the digits are.
    EXPECT_EQ(name.substr(4, 1) + name.substr(7, 1) + name.substr(10, 1) + name.substr(13, 1) + name.substr(16, 1),
              "-- --");
    EXPECT_EQ(name.substr(19), " B");
    // Left out are quillmere.ini and logs/1, whose bytes equal the slot's, and keep.txt, which the
    // slot does not replace. The marker goes along, so the copy still says whose play it was.
    EXPECT_EQ(folder_files(kept), (Files{{"file0", "unsaved play"},
                                         {"logs/2", "old log"},
                                         {"shots/a.png", "a longer old shot"},
                                         {marker_file_name, marker_text("B")}}));
    EXPECT_EQ(fs::last_write_time(kept / "logs/2"), old_time);
    EXPECT_EQ(read_file(game_data / "logs/2"), "new log");

    // The game writing into its files in place must not reach the copy.
    for (const char* file : {"file0", "logs/2"}) {
        // Opening with trunc rewrites the existing file and does not create a new one, so a hard
        // link shared with the copy would show the new text there.
        std::ofstream(game_data / file, std::ios::binary | std::ios::trunc) << "played on";
    }
    EXPECT_EQ(read_file(kept / "file0"), "unsaved play");
    EXPECT_EQ(read_file(kept / "logs/2"), "old log");
}

// The safety copy and the merging copy must agree on what Run replaces: a kept file that the copy
// left alone would stay a second name of the file the game goes on writing in place.
TEST_F(LaunchTest, RunKeepsNoFileTheCopyLeavesAloneAndNoKeptFileStaysShared) {
    // The copies' own clock: "a moment ago" lasts as long as the test needs.
    const VirtualCopyClock clock;
    std::error_code error;
    // Thirty hours is old enough for equal size and time to count as proof of an unchanged file,
    // whereas the clock's present moment is too recent for that.
    const std::chrono::nanoseconds old_time = stamp_clock_now() - std::chrono::hours(30);
    const std::chrono::nanoseconds now = clock.now();
    struct Case {
        const char* file;
        const char* in_game_data;
        const char* in_slot;
        std::chrono::nanoseconds game_data_time, slot_time;
        bool kept;
        bool left_alone;  // by the copy
    };
    const std::chrono::nanoseconds earlier = old_time - std::chrono::seconds(1);
    // All the contents are ten bytes long, so size never decides and each row turns on time and
    // bytes alone.
    const Case cases[] = {
        // Same size and time: the copy leaves it alone, other bytes and all, so it is not kept.
        {"alike.bin", "game bytes", "slot bytes", old_time, old_time, false, true},
        // Another time: replaced, and kept when the bytes differ.
        {"same bytes.bin", "same bytes", "same bytes", old_time, earlier, false, false},
        {"other bytes.bin", "game bytes", "slot bytes", old_time, earlier, true, false},
        // Written a moment ago, the same size and time prove nothing: kept, and replaced once the
        // copy has waited for the quiet time.
        {"just written.bin", "game bytes", "slot bytes", now, now, true, false},
    };
    Files slot = {{"file0", "A play"}, {marker_file_name, marker_text("A")}};
    for (const Case& c : cases) slot[c.file] = c.in_slot;
    make_slot("A", slot);
    fill(game_data, {{"file0", "unsaved play"}, {marker_file_name, marker_text("B")}});
    for (const Case& c : cases) {
        write_file(game_data / c.file, c.in_game_data);
        // Times are set after the writing, since a write would stamp the file anew.
        ASSERT_TRUE(set_modified_time(game_data / c.file, c.game_data_time, error)) << error.message();
        ASSERT_TRUE(set_modified_time(store.slot("A") / c.file, c.slot_time, error)) << error.message();
    }
    std::map<std::string, std::optional<FileIdentity>> identities;
    for (const Case& c : cases) identities[c.file] = file_identity(game_data / c.file, error);

    prepare("A");

    ASSERT_EQ(safety_copies().size(), 1u);
    const fs::path kept = safety_copies().front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(fs::exists(kept / c.file), c.kept);
        if (c.kept) {
            EXPECT_EQ(read_file(kept / c.file), c.in_game_data);
        }
        EXPECT_EQ(file_identity(game_data / c.file, error) == identities[c.file], c.left_alone);
        EXPECT_EQ(read_file(game_data / c.file), c.left_alone ? c.in_game_data : c.in_slot);
    }
    EXPECT_EQ(read_file(kept / "file0"), "unsaved play");
    // equivalent is true for two names of one file, so a hard link left between the copy and the
    // game data folder fails here, for file0 and the marker as well as for the table's files.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kept)) {
        const fs::path relative = entry.path().lexically_relative(kept);
        EXPECT_FALSE(fs::equivalent(entry.path(), game_data / relative, error)) << relative << " is still shared";
    }
}

// Not even an empty backups folder may remain. Another slot's marker is replaced by the run but
// does not by itself call for a copy.
TEST_F(LaunchTest, NothingToKeepWritesNoSafetyCopy) {
    const Files slot = {
        {"file0", "A play"}, {"quillmere.ini", "A ini"}, {"d/x", "x"}, {marker_file_name, marker_text("A")}};
    make_slot("A", slot);
    struct Case {
        const char* what;
        Files game_data_before;  // empty: no game data folder
    };
    const Case cases[] = {
        {"no game data folder", {}},
        {"the same files as the slot", slot},
        {"only files the slot does not hold", {{"keep.txt", "game's own"}, {"d/y", "y"}}},
        {"only another slot's marker", {{"d/x", "x"}, {marker_file_name, marker_text("B")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game_data);
        if (!c.game_data_before.empty()) fill(game_data, c.game_data_before);
        prepare("A");
        EXPECT_FALSE(fs::exists(store.backups()));
    }
}

TEST_F(LaunchTest, TheSafetyCopyIsNamedByTheMarkerItFound) {
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    struct Case {
        const char* what;
        std::string marker;  // empty: none
        const char* label;
    };
    // The control character is written in octal, which ends after three digits; a hexadecimal
    // escape would read on and take the following b as one more digit.
    const Case cases[] = {
        {"another slot", marker_text("B"), "B"},
        {"the slot launched again", marker_text("A"), "A"},
        {"a hand-written marker", "[Info]\nName:" + to_platform_encoding("Zo\xC3\xA9") + "\n", "Zo\xC3\xA9"},
        {"no marker", "", "sans marqueur"},
        {"an unreadable marker", "[info]\nname = B\n", "sans marqueur"},
        {"a marker naming a path", marker_text("../../outside"), "sans marqueur"},
        {"a marker naming a name with a control character", "[Info]\nname = a\001b\n", "sans marqueur"},
        {"a marker naming \"%%\"", "[Info]\nname = a%%%%b\n", "sans marqueur"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game_data);
        // Without this the copies of earlier cases would add up and the count of one below would
        // fail.
        fs::remove_all(store.backups());
        fill(game_data, {{"file0", "unsaved play"}});
        if (!c.marker.empty()) write_file(game_data / marker_file_name, c.marker);
        prepare("A");
        ASSERT_EQ(safety_copies().size(), 1u);
        // Nineteen characters of date and time and one blank are skipped, leaving the label.
        // path_text gives it as UTF-8, so the accented label compares equal although its marker
        // was written in the platform's encoding.
        EXPECT_EQ(path_text(safety_copies().front().filename()).substr(20), c.label);
        EXPECT_EQ(read_file(safety_copies().front() / "file0"), "unsaved play");
    }
}

TEST_F(LaunchTest, AFailingSafetyCopyEndsRunBeforeAnythingChanges) {
    fill(game_data, {{"file0", "unsaved play"}, {"quillmere.ini", "ini"}, {marker_file_name, marker_text("B")}});
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    // A plain file under that name keeps the folder from being created. file0 differs from the
    // slot's, so the run does have something to keep and cannot pass over this step.
    write_file(store.backups(), "a file where the folder should be");
    const Files before = snapshot_tree(temp.path());
    std::string failure;
    {
        const CapturedOutput log(1);
        failure = launcher_error_of([&] { prepare_launch(store, game_data, "V", "A"); });
    }
    EXPECT_NE(failure.find(path_text(store.backups())), std::string::npos) << failure;
    EXPECT_EQ(snapshot_tree(temp.path()), before);
}

// Copies the record does not name (an earlier launcher's, the player's) are never counted, whatever
// their names look like: a Run among them removes none.
TEST_F(LaunchTest, CopiesTheRecordDoesNotNameAreLeftAlone) {
    // Seconds 0 to 21 are padded to two digits, as in 04-05-07, so the names have the form of the
    // launcher's own and sort by time.
    for (int second = 0; second < 22; ++second) {
        write_file(store.backups() /
                       ("2001-02-03 04-05-" + std::string(second < 10 ? "0" : "") + std::to_string(second) + " B") /
                       "file0",
                   "old");
    }
    write_file(store.backups() / "2001-02-03 04-04-00 C" / "file0", "older still, of another slot");
    write_file(store.backups() / "notes" / "mine.txt", "the player's own");
    write_file(store.backups() / "readme.txt", "the player's own");
    fill(game_data, {{"file0", "unsaved play"}, {marker_file_name, marker_text("B")}});
    make_slot("A", {{"file0", "A play"}});

    prepare("A");
    std::vector<std::string> names;
    for (const fs::path& folder : safety_copies()) names.push_back(path_text(folder.filename()));
    // safety_copies lists folders alone, so readme.txt does not count: 22 + 1 + 1 + 1 gives 25.
    ASSERT_EQ(names.size(), 25u) << "22 old copies of B, one of C, the folder \"notes\" and the new one";
    EXPECT_EQ(names[0], "2001-02-03 04-04-00 C");
    EXPECT_EQ(names[1], "2001-02-03 04-05-00 B");
    // Letters sort after digits, which puts notes last and the new copy, dated later than 2001,
    // just before it at index 23.
    EXPECT_EQ(read_file(store.backups() / names[names.size() - 2] / "file0"), "unsaved play");
    EXPECT_EQ(read_file(store.backups() / "notes" / "mine.txt"), "the player's own");
    EXPECT_EQ(read_file(store.backups() / "readme.txt"), "the player's own");
}

#ifndef _WIN32
// The fake game is a shell script.
TEST_F(LaunchTest, LaunchStartsTheVersionsGameAfterTheCopy) {
    // The script writes file0's contents under a temporary name and then renames it. The awaited
    // name therefore appears only with its full contents, and those show that the slot had been
    // copied before the game began.
    const fs::path started = temp / "started";
    install_version("V", "cat '" + (game_data / "file0").string() + "' > '" + started.string() + ".part' && mv '" +
                             started.string() + ".part' '" + started.string() + "'");
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    RunningProgram game;
    {
        const CapturedOutput log(1);
        launch_slot(store, game_data, "V", "A", game);
    }
    EXPECT_EQ(game.program(), store.version("V") / game_executable_name);
    ASSERT_TRUE(wait_until([&] { return fs::exists(started); }, std::chrono::seconds(60), "the fake game to run"));
    EXPECT_EQ(read_file(started), "A play");
}

// A second Run would remove and replace the save files under the running game.
TEST_F(LaunchTest, WhileTheGameRunsASecondLaunchIsRefusedBeforeAnythingIsTouched) {
    // The script game looks for this file up to 6000 times, 0.02 seconds apart, about 120 seconds
    // in all, and ends as soon as it exists.
    const fs::path release = temp / "release";
    // Bounded, so a test that fails before the release cannot leave it running for ever.
    install_version("V", "for i in $(seq 6000); do [ -e '" + release.string() + "' ] && exit 0; sleep 0.02; done");
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    make_slot("B", {{"file0", "B play"}, {marker_file_name, marker_text("B")}});
    RunningProgram game;
    {
        const CapturedOutput log(1);
        launch_slot(store, game_data, "V", "A", game);
    }
    ASSERT_TRUE(game.running());

    const TreeSnapshot before = snapshot_tree(temp.path());
    const CapturedOutput log(1);
    // Version V and slot B are both valid, so the running game is the only ground for refusal. The
    // same RunningProgram is passed, which still stands for A's game.
    const std::string refusal = launcher_error_of([&] { launch_slot(store, game_data, "V", "B", game); });
    EXPECT_EQ(refusal, "launch \"" + (store.version("V") / game_executable_name).string() +
                           "\": the game started by this launcher is still running; quit the game first");
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(snapshot_tree(temp.path()), before);

    write_file(release, "");
    ASSERT_TRUE(wait_until([&] { return !game.running(); }, std::chrono::seconds(60), "the stand-in game to end"));
    // The same handle accepts a new launch once its game has ended. The release file still exists,
    // so this second game ends at its first look.
    launch_slot(store, game_data, "V", "B", game);
    EXPECT_EQ(read_file(game_data / "file0"), "B play");
    // Ended before its release file goes with the temp folder, or it would wait its two minutes.
    ASSERT_TRUE(wait_until([&] { return !game.running(); }, std::chrono::seconds(60), "the second game to end"));
}

// The game started: a record that cannot be written is said, not reported as a failed Run, and
// this launcher's own handle still refuses a second Run while the game runs.
TEST_F(LaunchTest, AGameThatCannotBeRecordedStillStartsAndSaysSo) {
    const fs::path release = temp / "release";
    install_version("V", wait_for_file_script(release));
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    // A folder holding another one occupies the record's path, so no file can be written there,
    // while starting the game does not depend on it.
    fs::create_directories(store.running_game_record() / "in the way");
    RunningProgram game;
    LaunchOutcome outcome;
    std::vector<std::string> lines;
    {
        const CapturedOutput log(1);
        // launch_slot returns normally here: the failure travels in outcome.record_failure and in
        // the last log line.
        outcome = launch_slot(store, game_data, "V", "A", game);
        lines = split_lines(log.text());
    }
    ASSERT_TRUE(game.running());
    EXPECT_NE(outcome.record_failure.find(path_text(store.running_game_record())), std::string::npos)
        << outcome.record_failure;
    EXPECT_EQ(lines.back(), std::string("jeu lancé, mais son enregistrement n'a pas pu être écrit (") +
                                unrecorded_game_note + "): " + outcome.record_failure);
    EXPECT_NE(launcher_error_of([&] { launch_slot(store, game_data, "V", "A", game); }).find("quit the game first"),
              std::string::npos);

    // Ends the game before the fixture's temporary folder goes, and with it the file the script
    // waits for.
    write_file(release, "");
    ASSERT_TRUE(wait_until([&] { return !game.running(); }, std::chrono::seconds(60), "the game to end"));
}

#endif

}  // namespace
