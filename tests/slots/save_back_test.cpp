/*
 * Checks save_back, which copies the game data folder into the slot its marker names. A typical
 * test fills the game data and the slots, calls save(), then compares folder contents, log lines
 * and the safety copy under "backups" with what it expects. Cases that must be refused take a
 * snapshot of the whole temp folder first and demand an identical one afterwards, so a stray file
 * anywhere in it fails the test. The rest covers which slot files are kept before being replaced,
 * which markers are accepted, and a game that is still running.
 */
#include "slots/save_back.h"

#include <gtest/gtest.h>

#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "platform/launcher_error.h"
#include "platform/link_count.h"
#include "platform/path_text.h"
#include "slot_fixture.h"
#include "slots/launch.h"
#include "store/marker.h"
#include "support/captured_output.h"
#include "support/copy_clocks.h"
#include "support/launcher_error_text.h"
#include "support/tree_snapshot.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// The slots, the game data folder and the store come from SlotFixture; this class adds the call
// under test and views of its results.
class SaveBackTest : public ::testing::Test, public SlotFixture {
  protected:
    SaveOutcome outcome;  // of the last save()

    // Returns the printed log by lines and leaves the result in `outcome`. When save_back throws,
    // the exception passes through and `outcome` still holds the result of the save before it.
    std::vector<std::string> save() {
        const CapturedOutput log(1);
        outcome = save_back(store, game_data);
        return split_lines(log.text());
    }

    // These lines come out before the marker is opened, so they start the log whether or not a
    // marker is found.
    std::vector<std::string> first_lines() const {
        return {"Dossier LOCAL QUILLMERE: " + game_data.string(),
                "les Save du Launcher se trouve a " + store.saves().string(),
                "recherche du nom de la save dans le fichier Quillmere_Launcher.ini"};
    }

    std::string marker_path() const { return (game_data / marker_file_name).string(); }

    // The folders under "backups".
    std::vector<fs::path> safety_copies() const {
        // No "backups" folder gives an empty list, as iterating a missing folder would throw.
        // Names are not filtered, so an unfinished copy left behind is counted too and breaks a
        // test that expects exactly one.
        std::vector<fs::path> folders;
        if (!fs::exists(store.backups())) return folders;
        for (const fs::directory_entry& entry : fs::directory_iterator(store.backups())) {
            if (entry.is_directory()) folders.push_back(entry);
        }
        return folders;
    }
};

TEST_F(SaveBackTest, WithoutAMarkerNothingIsCopied) {
    fill(game_data, {{"file0", "play"}});
    make_slot("A", {{"file0", "old"}, {marker_file_name, marker_text("A")}});
    // Taken over the whole temp folder, so it also shows a "backups" folder or a slot created by
    // mistake.
    const Files before = snapshot_tree(temp.path());

    std::vector<std::string> expected = first_lines();
    expected.push_back("Fichier .ini pas ouvert :" + marker_path());
    EXPECT_EQ(save(), expected);
    EXPECT_EQ(snapshot_tree(temp.path()), before);
    EXPECT_FALSE(outcome.saved());
    EXPECT_EQ(outcome.nothing_saved_reason, "pas de Quillmere_Launcher.ini dans \"" + game_data.string() + "\"");
}

TEST_F(SaveBackTest, TheGameDataGoesIntoTheMarkedSlotAndSlotOnlyFilesStay) {
    const Files current = {{"file0", "new play"}, {"quillmere.ini", "new ini"}, {marker_file_name, marker_text("A")}};
    fill(game_data, current);
    make_slot("A", {{"file0", "old"}, {"notes.txt", "slot only"}, {marker_file_name, marker_text("A")}});
    make_slot("B", {{"file0", "B play"}, {marker_file_name, marker_text("B")}});
    const Files slot_b = folder_files(store.slot("B"));

    const std::vector<std::string> lines = save();
    // The copy's name is not known in advance, so the expected log can be put together only after
    // the Save, once the folder is found.
    const std::vector<fs::path> copies = safety_copies();
    ASSERT_EQ(copies.size(), 1u);
    std::vector<std::string> expected = first_lines();
    // The log speaks of deleting files, yet nothing goes from the slot: notes.txt is still there
    // in the check below.
    expected.insert(expected.end(),
                    {"Fichier .ini ouvert :" + marker_path(), "sauvegarde la save de LOCAL QUILLMERE au Laucher",
                     "Supresion de tous les fichiers LOCAL QUILLMERE", "no save found to be deleted", "copie",
                     "copie de sauvegarde: " + copies[0].string(), "sauvegarde dans LOCAL QUILLMERE (A)"});
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(outcome.slot, "A");
    EXPECT_EQ(outcome.nothing_saved_reason, "");

    // The expected slot is the game data laid over the old slot: file0, quillmere.ini and the
    // marker come from the game, and notes.txt has no counterpart there and stays.
    Files slot_a = current;
    slot_a["notes.txt"] = "slot only";
    EXPECT_EQ(folder_files(store.slot("A")), slot_a);
    EXPECT_EQ(folder_files(game_data), current);
    EXPECT_EQ(folder_files(store.slot("B")), slot_b);
}

// Save replaces the slot's files with the game's: what it replaces with other bytes it keeps first,
// by the rule Run's safety copy keeps: a file the copy leaves alone is not kept, nor one with the
// same bytes. The save files are always copied: a rewrite within one tick of a FAT clock keeps
// their size and time.
TEST_F(SaveBackTest, SaveKeepsTheSlotFilesItReplacesWithOtherBytes) {
    const VirtualCopyClock clock;
    std::error_code error;
    const std::chrono::nanoseconds old_time = stamp_clock_now() - std::chrono::hours(30);
    const std::chrono::nanoseconds earlier = old_time - std::chrono::seconds(1);
    // One file per row. `kept` tells whether the safety copy must hold it, `replaced` whether the
    // slot ends with the game's bytes; the two are separate because a file can be replaced without
    // being kept, as "same bytes.bin" is.
    struct Case {
        const char* file;
        const char* in_slot;  // nullptr: the slot has no such file
        const char* in_game_data;
        std::chrono::nanoseconds slot_time, game_data_time;
        bool kept;
        bool replaced;
    };
    // Sizes and times are picked to steer the copy. In alike.bin both sides have 10 bytes and the
    // same time, so the copy takes them for equal and the slot keeps "slot bytes". The two texts
    // of file0 also match, at 12 bytes and one time, yet it is copied because it is a save file.
    // In changed.bin both size (13 against 11) and time differ.
    const Case cases[] = {
        {"changed.bin", "good old play", "broken play", earlier, old_time, true, true},
        {"same bytes.bin", "same", "same", earlier, old_time, false, true},
        {"new.bin", nullptr, "new play", old_time, old_time, false, true},
        // Left alone by the copy, other bytes and all: not kept.
        {"alike.bin", "slot bytes", "game bytes", old_time, old_time, false, false},
        // Copied whatever their stamps say.
        {"file0", "good old lvl", "broken level", old_time, old_time, true, true},
        {"quillmere.ini", "same ini", "same ini", old_time, old_time, false, true},
    };
    fill(game_data, {{marker_file_name, marker_text("A")}});
    make_slot("A", {{"only in the slot", "stays"}, {marker_file_name, marker_text("A")}});
    for (const Case& c : cases) {
        write_file(game_data / c.file, c.in_game_data);
        // Set after the write, because writing the file gives it the current time.
        ASSERT_TRUE(set_modified_time(game_data / c.file, c.game_data_time, error)) << error.message();
        // new.bin has no slot file, so there is nothing to write or stamp on that side.
        if (c.in_slot == nullptr) continue;
        write_file(store.slot("A") / c.file, c.in_slot);
        ASSERT_TRUE(set_modified_time(store.slot("A") / c.file, c.slot_time, error)) << error.message();
    }
    // Taken before the Save, while each name in the slot still leads to its old file; afterwards a
    // replaced name leads to another one.
    std::map<std::string, std::optional<FileIdentity>> identities;
    for (const Case& c : cases) identities[c.file] = file_identity(store.slot("A") / c.file, error);

    save();

    ASSERT_EQ(safety_copies().size(), 1u);
    const fs::path kept = safety_copies().front();
    EXPECT_TRUE(path_text(kept.filename()).ends_with(" A avant Save")) << kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // For new.bin this also shows that a file the Save merely adds leaves no trace in the
        // copy.
        EXPECT_EQ(fs::exists(kept / c.file), c.kept);
        if (c.kept) {
            EXPECT_EQ(read_file(kept / c.file), c.in_slot);
            // Kept as the slot's own file, which Save replaced through a new one.
            EXPECT_EQ(file_identity(kept / c.file, error), identities[c.file]);
        }
        EXPECT_EQ(read_file(store.slot("A") / c.file), c.replaced ? c.in_game_data : c.in_slot);
    }
    // The marker goes into the copy although its bytes are the same on both sides, so the copy
    // still tells which slot it belongs to.
    EXPECT_EQ(read_file(kept / marker_file_name), marker_text("A"));
    // The safety copy is not a full image of the slot: a file the Save does not touch is left out.
    EXPECT_FALSE(fs::exists(kept / "only in the slot"));
    EXPECT_EQ(read_file(store.slot("A") / "only in the slot"), "stays");
    // A file still linked from elsewhere would change in the copy too as soon as something wrote
    // into it in place, so each kept file must end with one name.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kept)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(link_count(entry.path(), error), 1u) << entry.path() << " is still shared";
        }
    }

    // Nothing the slot holds is replaced with other bytes: no copy.
    fs::remove_all(store.backups());
    // The slot now has the game's bytes except in alike.bin, which is skipped again for its equal
    // size and time. file0 and quillmere.ini are copied once more, but over the same bytes, so
    // there is nothing to keep.
    save();
    EXPECT_TRUE(safety_copies().empty());
}

// Keeping comes first: a slot file that cannot be kept ("backups" blocked by a file) is not
// replaced, and the Save fails naming it; what it loses nothing by is still saved.
TEST_F(SaveBackTest, AFileThatCannotBeKeptIsNotReplacedAndTheSaveFailsNamingIt) {
    fill(game_data, {{marker_file_name, marker_text("A")}, {"file0", "broken play"}, {"new.bin", "new play"}});
    make_slot("A", {{marker_file_name, marker_text("A")}, {"file0", "good old play"}});
    // A plain file where the folder should be makes it impossible to create a copy under
    // "backups".
    write_file(store.backups(), "in the way");

    try {
        // FAIL ends the test if save() returns. An exception of another type is not caught below
        // and fails the test as well.
        save();
        FAIL() << "the Save went through";
    } catch (const LauncherError& failure) {
        const std::string report = failure.what();
        EXPECT_NE(report.find("file0"), std::string::npos) << report;
        EXPECT_NE(report.find("could not be kept first"), std::string::npos) << report;
    }
    // A Save that fails leaves the slot exactly as it was: the file it had created goes again.
    EXPECT_EQ(folder_files(store.slot("A")), (Files{{marker_file_name, marker_text("A")}, {"file0", "good old play"}}));
    // The obstacle itself must survive: the Save may not clear it away to make room for its copy.
    EXPECT_EQ(read_file(store.backups()), "in the way");
}

// The game's marker replaces the slot's only when its bytes differ; either way the safety copy
// keeps the slot's marker as a file of its own, never a second name of one the Save left in place.
TEST_F(SaveBackTest, TheMarkerIsReplacedOnlyWhenItsBytesDifferAndIsKeptAsAFileOfItsOwn) {
    struct Case {
        const char* what;
        std::string slot_marker;
        bool replaced;
    };
    // The second marker differs from the first by the three bytes of a byte order mark in front.
    // It still names A, so a comparison by name would wrongly leave it in place.
    const Case cases[] = {
        {"the same bytes", marker_text("A"), false},
        {"the same name, other bytes", "\xEF\xBB\xBF" + marker_text("A"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the copy of the previous round, so that the single copy expected below belongs to
        // this one. file0 differs in both rows, which is why each round makes a copy at all.
        fs::remove_all(store.backups());
        fill(game_data, {{"file0", "broken play"}, {marker_file_name, marker_text("A")}});
        make_slot("A", {{"file0", "good old play"}, {marker_file_name, c.slot_marker}});
        std::error_code error;
        const std::optional<FileIdentity> marker_before = file_identity(store.slot("A") / marker_file_name, error);

        save();

        EXPECT_EQ(read_file(store.slot("A") / marker_file_name), marker_text("A"));
        // A file written anew and put in place has another identity, while one left alone keeps
        // its own. The bytes could not show this in the first row, where they are equal before and
        // after.
        EXPECT_EQ(file_identity(store.slot("A") / marker_file_name, error) != marker_before, c.replaced);
        ASSERT_EQ(safety_copies().size(), 1u);
        const fs::path kept = safety_copies().front() / marker_file_name;
        EXPECT_EQ(read_file(kept), c.slot_marker);
        // In the first row the slot's marker stays where it is, so keeping it by a link would give
        // a count of 2.
        EXPECT_EQ(link_count(kept, error), 1u) << "the kept marker shares its bytes";
    }
}

TEST_F(SaveBackTest, ASlotLinkedAboveItsOwnPlaceFailsAtOnceWithNothingTouched) {
    if (!makes_links(temp.path())) GTEST_SKIP() << no_links;
    fill(game_data, {{"file0", "play"}, {marker_file_name, marker_text("Root")}});
    // The slot leads to the root of the disk, which holds the temp folder and with it the game
    // data. A copy into the slot would therefore write above its own source.
    fs::create_directory_symlink(fs::path(temp.path()).root_path(), store.slot("Root"));
    const TreeSnapshot before = snapshot_tree(temp.path());
    std::string failure;
    {
        const CapturedOutput log(1);
        // launcher_error_of turns the LauncherError into its text, and gives an empty string when
        // nothing was thrown.
        failure = launcher_error_of([&] { save_back(store, game_data); });
    }
    EXPECT_NE(failure.find("link loop"), std::string::npos) << failure;
    EXPECT_EQ(snapshot_tree(temp.path()), before);
}

TEST_F(SaveBackTest, AMarkerNamingAMissingSlotCreatesIt) {
    // No slot is made here, so the marker alone decides the name of the new folder, and the slot
    // must end up equal to the game data, marker included.
    const Files current = {{"file0", "play"}, {marker_file_name, marker_text("Gone")}};
    fill(game_data, current);
    save();
    EXPECT_EQ(folder_files(store.slot("Gone")), current);
}

TEST_F(SaveBackTest, TwoSavesGiveTheSameSlotAsOne) {
    fill(game_data, {{"file0", "play"}, {"sub/deep", "d"}, {marker_file_name, marker_text("A")}});
    make_slot("A", {{"file0", "old"}, {"extra", "e"}});
    save();
    // Compares slot A alone: the first Save replaces "old" in file0 and so adds a folder under
    // "backups", which is outside this check.
    const Files once = snapshot_tree(store.slot("A"));
    save();
    EXPECT_EQ(snapshot_tree(store.slot("A")), once);
}

TEST_F(SaveBackTest, ABadMarkerCopiesNothing) {
    struct Case {
        const char* what;
        std::string marker;
    };
    // Each row breaks one rule for the marker. "../A" would lead out of the saves folder, and
    // "[info]" does not count as "[Info]". In "a\001b" the octal escape ends after three digits,
    // so the name is a, the byte 1, then b.
    const Case cases[] = {
        {"name climbing out", marker_text("../A")},
        {"empty name", marker_text("")},
        {"section in lower case", "[info]\nname = A\n"},
        {"no name", "[Info]\n"},
        {"name with a control character", "[Info]\nname = a\001b\n"},
        {"name with DEL", "[Info]\nname = a\x7f\n"},
        {"name reading back with \"%%\"", "[Info]\nname = a%%%%b\n"},
#ifndef _WIN32
        // On Windows these bytes are the ANSI code page's "café".
        {"name in Latin-1, not UTF-8", "[Info]\nname = caf\xE9\n"},
#endif
    };
    // Slot A exists so that a marker read too loosely does visible harm: taking "[info]" for
    // "[Info]" would put "play" over "old" in file0.
    make_slot("A", {{"file0", "old"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(game_data, {{"file0", "play"}, {marker_file_name, c.marker}});
        // Taken inside the loop, after the marker of this row is written, or the marker itself
        // would count as a change.
        const Files before = snapshot_tree(temp.path());
        EXPECT_THROW(save(), LauncherError);
        EXPECT_EQ(snapshot_tree(temp.path()), before);
    }
}

TEST_F(SaveBackTest, ANameTheMarkerCouldNotHaveWrittenIsReportedWithWhy) {
    fill(game_data, {{"file0", "play"}, {marker_file_name, "[Info]\nname = a\001b\n"}});
    std::string failure;
    {
        const CapturedOutput log(1);
        failure = launcher_error_of([&] { save_back(store, game_data); });
    }
    // The control byte is shown in the message as the four characters \x01 and is not printed raw.
    EXPECT_EQ(failure, "check slot name \"a\\x01b\": holds a control character");
}

TEST_F(SaveBackTest, AMarkerSavedWithAByteOrderMarkIsRead) {
    // The marker has a byte order mark and CRLF line ends. Reading must see past both to find the
    // name A, while the copy in the slot must still have the same bytes as the game's.
    const Files current = {{"file0", "play"}, {marker_file_name, "\xEF\xBB\xBF[Info]\r\nname = A\r\n"}};
    fill(game_data, current);
    save();
    EXPECT_EQ(folder_files(store.slot("A")), current);
}

// Two launcher folders (an installed and a portable one, say) share the one game data folder; a
// slot of the same name in each must not take the other one's play.
TEST_F(SaveBackTest, AMarkerOfAnotherLauncherFolderStillThereIsRefusedNamingIt) {
    const fs::path other = temp / "other launcher";
    // The other folder has to exist as a launcher folder for the refusal; "gone" in the rows below
    // is never created, and a marker naming it is accepted.
    make_launcher_folder(other);
    make_slot("A", {{"file0", "this launcher's"}});
    struct Case {
        const char* label;
        fs::path written_by;
        bool refused;
    };
    const Case cases[] = {
        {"another launcher folder", other, true},
        {"this launcher folder", store.launcher_folder, false},
        {"a launcher folder that is gone", temp / "gone", false},
        {"no launcher folder (an earlier launcher)", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Put back in each round, since an accepted Save leaves "play" here and the next round
        // would then pass without saving anything.
        write_file(store.slot("A") / "file0", "this launcher's");
        fill(game_data, {{"file0", "play"}, {marker_file_name, marker_text("A", c.written_by)}});
        const Files before = snapshot_tree(temp.path());
        std::string failure;
        {
            const CapturedOutput log(1);
            failure = launcher_error_of([&] { save_back(store, game_data); });
        }
        if (c.refused) {
            // The message names both the marker and the other launcher folder, and the slot name
            // comes from the marker, not from the slots of this store.
            EXPECT_EQ(failure, "save \"" + marker_path() + "\": written by the launcher in \"" + other.string() +
                                   "\", whose slot \"A\" this play belongs to; press Save in that launcher, or Run a "
                                   "slot of this one");
            EXPECT_EQ(snapshot_tree(temp.path()), before);
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(read_file(store.slot("A") / "file0"), "play");
        }
    }
}

// The game may pause in the middle of writing a save file; while it runs, no Save can tell.
TEST_F(SaveBackTest, RefusedWithNothingTouchedWhileTheGameRunsThenSavesOnceItEnded) {
    // The program started as the game waits for this file to appear, so the test decides when the
    // game ends.
    const fs::path release = temp / "release";
    const fs::path program = install_version("V", wait_for_file_script(release));
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    // Declared outside the block because launch_slot fills it and the wait for the game's end
    // needs it later.
    RunningProgram game;
    {
        const CapturedOutput log(1);
        launch_slot(store, game_data, "V", "A", game);
    }
    write_file(game_data / "file0", "half a sa");  // the game, paused in the middle of a write
    const Files before = snapshot_tree(temp.path());
    std::string failure;
    {
        const CapturedOutput log(1);
        failure = launcher_error_of([&] { save_back(store, game_data); });
        // Not even the opening lines are printed, so the check for a running game comes before any
        // other output.
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(failure, "save \"" + path_text(program) +
                           "\": the game started by this launcher is still running; quit the game first");
    EXPECT_EQ(snapshot_tree(temp.path()), before);

    write_file(game_data / "file0", "half a save, whole");
    write_file(release, "");
    // Writing the release file does not end the game at once; a Save made before the process is
    // gone would be refused again.
    ASSERT_TRUE(wait_until([&] { return !game.running(); }, std::chrono::seconds(60), "the game to end"));
    // The test wrote no marker into the game data itself; the launch of A left the one that sends
    // this Save to A.
    EXPECT_EQ(save().back(), "sauvegarde dans LOCAL QUILLMERE (A)");
    EXPECT_EQ(read_file(store.slot("A") / "file0"), "half a save, whole");
}

TEST_F(SaveBackTest, AMissingSavesFolderIsNotCreated) {
    fill(game_data, {{"file0", "play"}, {marker_file_name, marker_text("A")}});
    // fs::remove deletes a folder only when it is empty, so no slot may be made before this line.
    // A missing slot is created by a Save, but the folder that holds the slots is not.
    fs::remove(store.saves());
    EXPECT_THROW(save(), LauncherError);
    EXPECT_FALSE(fs::exists(store.saves()));
}

}  // namespace
