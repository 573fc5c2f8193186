#include "slots/running_game.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/process_id.h"
#include "slot_fixture.h"
#include "support/launcher_error_text.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

class RunningGameTest : public ::testing::Test, public SlotFixture {
  protected:
    fs::path record() const { return store.running_game_record(); }

    // A record as a launcher wrote it for the process `id` started at `start_time`.
    void write_record(unsigned long id, std::uint64_t start_time) {
        // The start time stands beside the id because systems hand the id of an ended process to a
        // later one.
        write_file(record(), "process " + std::to_string(id) + "\nstarted " + std::to_string(start_time) +
                                 "\nprogram " + path_text(program));
    }

    std::string refusal() {
        return launcher_error_of([&] { refuse_while_game_runs(store, "save"); });
    }

    // Just a path at first, with no file behind it; the last test puts an installed program here
    // before it starts it.
    fs::path program = temp / "versions" / "V" / "QUILLMERE.exe";
};

// This test's own process stands in for a game that still runs, with the start time it has.
TEST_F(RunningGameTest, ARecordOfAProcessThatStillRunsRefusesUntilItsProcessIsAnother) {
    const unsigned long id = current_process_id();
    const std::uint64_t start_time = process_start_time(id).value();
    write_record(id, start_time);
    const std::optional<RecordedGame> game = recorded_running_game(store);
    ASSERT_TRUE(game.has_value());
    EXPECT_EQ(game->process_id, id);
    EXPECT_EQ(game->program, program);
    EXPECT_EQ(refusal(), "save \"" + path_text(program) +
                             "\": the game started by this launcher is still running; quit the game first");
    EXPECT_TRUE(fs::exists(record()));
}

// Each of these stands for a game that has ended: the record goes, nothing is refused.
TEST_F(RunningGameTest, ARecordOfNoRunningGameIsRemoved) {
    const unsigned long id = current_process_id();
    const std::uint64_t start_time = process_start_time(id).value();
    struct Case {
        const char* label;
        std::string text;
    };
    // The first case keeps the live id and moves the start time by one, so nothing but the start
    // time shows that this is another process.
    const Case cases[] = {
        {"the id taken over by a later process",
         "process " + std::to_string(id) + "\nstarted " + std::to_string(start_time + 1) + "\nprogram x"},
        {"no process of that id", "process 2147483632\nstarted 1\nprogram x"},
        {"no start time", "process " + std::to_string(id) + "\nprogram x"},
        {"not a record", "whatever"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(record(), c.text);
        EXPECT_EQ(refusal(), "");
        EXPECT_FALSE(fs::exists(record()));
    }
    EXPECT_EQ(refusal(), "") << "no record at all";
}

TEST_F(RunningGameTest, RecordedWhenStartedAndForgottenOnceEnded) {
    const fs::path release = temp / "release";
    program = install_version("V", wait_for_file_script(release));
    const RunningProgram game = start_program(program);
    record_started_game(store, game);
    ASSERT_TRUE(fs::exists(record()));
    EXPECT_NE(refusal(), "");
    // Without its record (one that could not be written), the launcher's own handle refuses.
    fs::remove(record());
    // With the file gone, the handle passed as the last argument is the one sign left that the
    // game runs.
    EXPECT_NE(launcher_error_of([&] { refuse_while_game_runs(store, "launch", game); }), "");

    record_started_game(store, game);
    write_file(release, "");
    ASSERT_TRUE(wait_until([&] { return !game.running(); }, std::chrono::seconds(60), "the game to end"));
    EXPECT_EQ(refusal(), "");
    EXPECT_FALSE(fs::exists(record()));

    // The game has ended by now, so recording the same handle again must leave no file behind.
    record_started_game(store, game);
    EXPECT_FALSE(fs::exists(record())) << "a game that has ended was recorded";
    record_started_game(store, RunningProgram());
    EXPECT_FALSE(fs::exists(record())) << "nothing started, yet something was recorded";
}

// Every launcher folder using the game data folder reads the record beside it; a record of a game
// that has ended counts no more, and is left for the next Run to replace.
TEST_F(RunningGameTest, RecordedBesideTheGameDataFolderForEveryLauncherFolder) {
    const fs::path release = temp / "release";
    program = install_version("V", wait_for_file_script(release));
    fs::create_directories(game_data);
    const RunningProgram game = start_program(program);
    record_started_game(store, game_data, game);
    EXPECT_EQ(game_data_record(game_data), game_data.parent_path() / "QUILLMERE.game.running");
    ASSERT_TRUE(fs::exists(record()));
    ASSERT_TRUE(recorded_game_on(game_data).has_value());
    EXPECT_EQ(recorded_game_on(game_data)->program, program);

    const StoreLayout elsewhere{temp / "another launcher folder"};
    const std::string refused = launcher_error_of([&] { refuse_while_game_runs(elsewhere, game_data, "save"); });
    EXPECT_NE(refused.find("the game started by the launcher in \"" + path_text(store.launcher_folder) + "\""),
              std::string::npos)
        << refused;

    write_file(release, "");
    ASSERT_TRUE(wait_until([&] { return !game.running(); }, std::chrono::seconds(60), "the game to end"));
    EXPECT_FALSE(recorded_game_on(game_data).has_value());
    EXPECT_EQ(launcher_error_of([&] { refuse_while_game_runs(elsewhere, game_data, "save"); }), "");
    EXPECT_TRUE(fs::exists(game_data_record(game_data)));
}

}  // namespace
