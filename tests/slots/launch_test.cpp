#include "slots/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/launcher_error.h"
#include "slot_fixture.h"
#include "slots/save_back.h"
#include "store/marker.h"
#include "support/captured_output.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

class LaunchTest : public ::testing::Test, public SlotFixture {
  protected:
    LaunchTest() { install_version("V"); }

    // prepare_launch with its log lines captured.
    std::vector<std::string> prepare(const std::string& slot_name, const std::string& version_name = "V") {
        const CapturedOutput log(1);
        prepare_launch(store, game_data, version_name, slot_name);
        return split_lines(log.text());
    }

    std::vector<std::string> expected_lines(const std::string& slot_name, bool save_files_missing) const {
        std::vector<std::string> lines = {"Dossier LOCAL QUILLMERE: " + game_data.string(),
                                          "les Save du Launcher se trouve a " + store.saves().string(),
                                          "jeux lancer sur la save (" + slot_name + ")"};
        if (save_files_missing) lines.push_back("no save found to be deleted");
        lines.push_back("copie de la save selectioner dans le LOCAL QUILLMERE");
        return lines;
    }
};

TEST_F(LaunchTest, TheSlotReplacesTheSaveFilesAndOtherFilesStay) {
    fill(game_data, {{"file0", "old"}, {"quillmere.ini", "old ini"}, {"keep.txt", "game's own"}, {"logs/1", "log"}});
    make_slot(
        "A",
        {{"file0", "A play"}, {"quillmere.ini", "A ini"}, {"logs/2", "A log"}, {marker_file_name, marker_text("A")}});

    EXPECT_EQ(prepare("A"), expected_lines("A", false));
    EXPECT_EQ(folder_files(game_data), (Files{{"file0", "A play"},
                                              {"quillmere.ini", "A ini"},
                                              {"keep.txt", "game's own"},
                                              {"logs/1", "log"},
                                              {"logs/2", "A log"},
                                              {marker_file_name, marker_text("A")}}));
}

TEST_F(LaunchTest, ReturnsTheVersionsGameExecutable) {
    make_slot("A", {{marker_file_name, marker_text("A")}});
    const CapturedOutput log(1);
    EXPECT_EQ(prepare_launch(store, game_data, "V", "A"), store.version("V") / "QUILLMERE.exe");
}

TEST_F(LaunchTest, ASlotWithoutSaveFilesAfterAnotherLeavesNoneOfTheOthers) {
    make_slot("X", {{"file0", "X play"}, {"quillmere.ini", "X ini"}, {marker_file_name, marker_text("X")}});
    make_slot("B", {{marker_file_name, marker_text("B")}});
    prepare("X");
    EXPECT_EQ(prepare("B"), expected_lines("B", false));
    EXPECT_EQ(folder_files(game_data), (Files{{marker_file_name, marker_text("B")}}));
}

TEST_F(LaunchTest, EachSaveFileIsRemovedOnItsOwnAndAMissingOneIsLoggedOnce) {
    make_slot("B", {{marker_file_name, marker_text("B")}});
    for (const char* present : {"file0", "quillmere.ini"}) {
        SCOPED_TRACE(std::string("only ") + present);
        fs::remove_all(game_data);
        fill(game_data, {{present, "another slot's"}, {marker_file_name, marker_text("X")}});
        EXPECT_EQ(prepare("B"), expected_lines("B", true));
        EXPECT_EQ(folder_files(game_data), (Files{{marker_file_name, marker_text("B")}}));
    }
}

TEST_F(LaunchTest, NoGameDataFolderIsLoggedAndTheCopyCreatesIt) {
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    EXPECT_EQ(prepare("A"), expected_lines("A", true));
    EXPECT_EQ(folder_files(game_data), (Files{{"file0", "A play"}, {marker_file_name, marker_text("A")}}));
}

TEST_F(LaunchTest, RefusedBeforeAnythingIsTouched) {
    fill(game_data, {{"file0", "current"}, {"quillmere.ini", "ini"}, {marker_file_name, marker_text("A")}});
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    fs::create_directories(store.version("empty"));
    fs::create_directories(store.version("folder") / "QUILLMERE.exe");
    write_file(store.saves() / "F", "a file, not a slot");
    struct Case {
        const char* what;
        std::string version;
        std::string slot;
    };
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
        {"slot on disk with a trailing blank", "V", "Save 1 "},
        {"slot on disk with a leading tab", "V", "\tSave"},
        {"slot on disk with a line end", "V", "victim\n[x]"},
        {"slot on disk with DEL", "V", "a\x7f"},
        {"slot on disk with \"%%\"", "V", "a%%b"},
        {"slot on disk not in UTF-8", "V", "caf\xE9"},
        {"typed slot name with a trailing blank", "V", "A "},
        {"version on disk with a trailing blank", "V ", "A"},
    };
    for (const Case& c : cases) {
        if (c.slot != "A " && c.slot.find_first_of(" \t\n\x7f%\xE9") != std::string::npos)
            make_slot(c.slot, {{"file0", "its play"}});
    }
    install_version("V ");
    const Files before = snapshot_tree(temp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CapturedOutput log(1);
        EXPECT_THROW(prepare_launch(store, game_data, c.version, c.slot), LauncherError);
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(snapshot_tree(temp.path()), before);
    }
}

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
        EXPECT_EQ(folder_files(store.slot("A")), c.slot);
    }
}

// The issue this guards against: the slot's files came in only part-way, and the marker still
// named the slot played before, so Save wrote this slot's files into that one.
TEST_F(LaunchTest, AFailedCopyLeavesTheMarkerNamingTheLaunchedSlotAndSaveWritesThere) {
    fill(game_data, {{"file0", "B play"}, {marker_file_name, marker_text("B")}});
    make_slot("B", {{"file0", "B play"}, {marker_file_name, marker_text("B")}});
    make_slot("A", {{"file0", "A play"}});  // no marker of its own, as after a rename
    fs::create_symlink(temp / "nowhere", store.slot("A") / "broken");
    const Files slot_b = folder_files(store.slot("B"));

    EXPECT_THROW(prepare("A"), LauncherError);
    EXPECT_EQ(read_marker_name(game_data), "A");
    {
        const CapturedOutput log(1);
        save_back(store, game_data);
    }
    EXPECT_EQ(folder_files(store.slot("B")), slot_b);
    EXPECT_EQ(read_file(store.slot("A") / "file0"), "A play");
    EXPECT_EQ(read_marker_name(store.slot("A")), "A");
}

#ifndef _WIN32
// The fake game is a shell script.
TEST_F(LaunchTest, LaunchStartsTheVersionsGameAfterTheCopy) {
    const fs::path started = temp / "started";
    install_version("V", "cat '" + (game_data / "file0").string() + "' > '" + started.string() + ".part' && mv '" +
                             started.string() + ".part' '" + started.string() + "'");
    make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
    {
        const CapturedOutput log(1);
        launch_slot(store, game_data, "V", "A");
    }
    for (int wait = 0; wait < 500 && !fs::exists(started); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started)) << "the fake game did not run within 5 s";
    EXPECT_EQ(read_file(started), "A play");
}

#endif

}  // namespace
