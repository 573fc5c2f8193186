#include "slots/save_back.h"

#include <gtest/gtest.h>

#include "platform/launcher_error.h"
#include "slot_fixture.h"
#include "store/marker.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

class SaveBackTest : public ::testing::Test, public SlotFixture {
  protected:
    SaveOutcome outcome;  // of the last save()

    std::vector<std::string> save() {
        const CapturedOutput log(1);
        outcome = save_back(store, game_data);
        return split_lines(log.text());
    }

    std::vector<std::string> first_lines() const {
        return {"Dossier LOCAL QUILLMERE: " + game_data.string(),
                "les Save du Launcher se trouve a " + store.saves().string(),
                "recherche du nom de la save dans le fichier Quillmere_Launcher.ini"};
    }

    std::string marker_path() const { return (game_data / marker_file_name).string(); }
};

TEST_F(SaveBackTest, WithoutAMarkerNothingIsCopied) {
    fill(game_data, {{"file0", "play"}});
    make_slot("A", {{"file0", "old"}, {marker_file_name, marker_text("A")}});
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

    std::vector<std::string> expected = first_lines();
    expected.insert(expected.end(),
                    {"Fichier .ini ouvert :" + marker_path(), "sauvegarde la save de LOCAL QUILLMERE au Laucher",
                     "Supresion de tous les fichiers LOCAL QUILLMERE", "no save found to be deleted", "copie",
                     "sauvegarde dans LOCAL QUILLMERE (A)"});
    EXPECT_EQ(save(), expected);
    EXPECT_EQ(outcome.slot, "A");
    EXPECT_EQ(outcome.nothing_saved_reason, "");

    Files slot_a = current;
    slot_a["notes.txt"] = "slot only";
    EXPECT_EQ(folder_files(store.slot("A")), slot_a);
    EXPECT_EQ(folder_files(game_data), current);
    EXPECT_EQ(folder_files(store.slot("B")), slot_b);
}

TEST_F(SaveBackTest, AMarkerNamingAMissingSlotCreatesIt) {
    const Files current = {{"file0", "play"}, {marker_file_name, marker_text("Gone")}};
    fill(game_data, current);
    save();
    EXPECT_EQ(folder_files(store.slot("Gone")), current);
}

TEST_F(SaveBackTest, TwoSavesGiveTheSameSlotAsOne) {
    fill(game_data, {{"file0", "play"}, {"sub/deep", "d"}, {marker_file_name, marker_text("A")}});
    make_slot("A", {{"file0", "old"}, {"extra", "e"}});
    save();
    const Files once = snapshot_tree(store.slot("A"));
    save();
    EXPECT_EQ(snapshot_tree(store.slot("A")), once);
}

TEST_F(SaveBackTest, ABadMarkerCopiesNothing) {
    struct Case {
        const char* what;
        std::string marker;
    };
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
    make_slot("A", {{"file0", "old"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(game_data, {{"file0", "play"}, {marker_file_name, c.marker}});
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
    EXPECT_EQ(failure, "check slot name \"a\\x01b\": holds a control character");
}

TEST_F(SaveBackTest, AMarkerSavedWithAByteOrderMarkIsRead) {
    const Files current = {{"file0", "play"}, {marker_file_name, "\xEF\xBB\xBF[Info]\r\nname = A\r\n"}};
    fill(game_data, current);
    save();
    EXPECT_EQ(folder_files(store.slot("A")), current);
}

TEST_F(SaveBackTest, AMissingSavesFolderIsNotCreated) {
    fill(game_data, {{"file0", "play"}, {marker_file_name, marker_text("A")}});
    fs::remove(store.saves());
    EXPECT_THROW(save(), LauncherError);
    EXPECT_FALSE(fs::exists(store.saves()));
}

}  // namespace
