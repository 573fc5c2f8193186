#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "fault_rows.h"
#include "save_files.h"
#include "store/layout.h"
#include "store/marker.h"
#include "support/caught_error.h"
#include "support/temp_folder.h"
#include "tree_snapshot.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kill_count = 50;
constexpr const char* slot_name = "big";

struct DriverRun {
    bool killed = false;  // ended by our SIGKILL, not by itself
    int exit_code = 0;
    Clock::duration ran_for{};
};

// Starts the driver on `game_data` and, unless `kill_after` is negative, kills it that long
// after it said it started its Save. Every wait is bounded by the driver's own end or the kill.
DriverRun run_driver(const fs::path& launcher, const fs::path& game_data, Clock::duration kill_after) {
    int started_pipe[2];
    if (pipe2(started_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, started_pipe[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string launcher_text = launcher.string(), game_text = game_data.string();
    char* arguments[] = {const_cast<char*>(SAVE_KILL_DRIVER), const_cast<char*>(launcher_text.c_str()),
                         const_cast<char*>(game_text.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, SAVE_KILL_DRIVER, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(started_pipe[1]);
    if (spawned != 0) {
        close(started_pipe[0]);
        throw std::runtime_error("could not start " SAVE_KILL_DRIVER);
    }
    char byte = 0;
    const bool started = read(started_pipe[0], &byte, 1) == 1;  // EOF if the driver died before
    close(started_pipe[0]);
    const Clock::time_point start = Clock::now();
    if (started && kill_after >= Clock::duration::zero()) {
        std::this_thread::sleep_for(kill_after);
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    DriverRun run;
    run.ran_for = Clock::now() - start;
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string milliseconds_text(Clock::duration duration) {
    const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(duration).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

// Two generations of a large slot's files, in two game data folders whose markers both name the
// slot; each Save of the loop copies the other one, so every slot file must read as one of them.
TEST(KillDuringSave, EverySlotFileIsWholeOldOrNew) {
    TempFolder temp;
    const fs::path launcher = temp / "launcher";
    make_launcher_folder(launcher);
    const StoreLayout store{launcher};
    const SaveFiles generations[2] = {make_save_files(240, 1, 4u << 10, 192u << 10, 6),
                                      make_save_files(240, 2, 4u << 10, 192u << 10, 6)};
    const fs::path game_data[2] = {temp / "game-1", temp / "game-2"};
    std::uintmax_t slot_bytes = 0;
    for (const SaveFile& file : generations[0]) slot_bytes += file.bytes.size();
    for (int g = 0; g < 2; ++g) write_save_files(game_data[g], generations[g], slot_name);
    write_save_files(store.slot(slot_name), generations[0], slot_name);

    FaultRow row("process",
                 "SIGKILL at random moments of a Save of a large slot (240 files, " + std::to_string(slot_bytes >> 20) +
                     " MiB), " + std::to_string(kill_count) + " times",
                 "after every kill each slot file is whole, old or new, never truncated; the marker reads; "
                 "nothing outside the slot; a Save after the last kill completes");

    // How long one whole Save takes here, to spread the kills over it.
    Clock::duration whole_save{};
    for (int g : {1, 0}) {
        const DriverRun run = run_driver(launcher, game_data[g], Clock::duration(-1));
        ASSERT_EQ(run.exit_code, 0) << "an uninterrupted Save failed";
        whole_save = std::max(whole_save, run.ran_for);
    }
    const TreeSnapshot before = snapshot_tree(temp.path());

    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    // Each run Saves the other generation and is killed at a moment drawn over one whole Save. A
    // run that ends before its kill is checked all the same and shortens the spread, until
    // kill_count kills have landed mid-Save; three times as many runs at most.
    Clock::duration spread = whole_save;
    int runs = 0, killed = 0, mixed = 0, torn = 0, left_temporaries = 0, unreadable_markers = 0;
    std::vector<std::string> torn_names;
    while (killed < kill_count && runs < 3 * kill_count) {
        const int source = (++runs) % 2;
        std::uniform_int_distribution<long long> moment(
            0, std::chrono::duration_cast<std::chrono::microseconds>(spread).count());
        const DriverRun run = run_driver(launcher, game_data[source], std::chrono::microseconds(moment(random)));
        if (run.killed) {
            ++killed;
        } else {
            spread = std::min(spread, run.ran_for);
        }
        const SlotCensus census = take_census(store.slot(slot_name), generations[1 - source], generations[source]);
        mixed += census.new_files > 0 && census.old_files > 0 ? 1 : 0;
        torn += census.torn;
        left_temporaries += census.partials > 0 ? 1 : 0;
        torn_names.insert(torn_names.end(), census.torn_names.begin(), census.torn_names.end());
        const std::string marker_failure = launcher_error_of([&] {
            if (read_marker_name(store.slot(slot_name)) != slot_name) throw LauncherError("read", "", "wrong name");
        });
        unreadable_markers += marker_failure.empty() ? 0 : 1;
    }
    row.saw("one whole Save takes " + milliseconds_text(whole_save) + "; kill moments drawn over one Save (seed " +
            std::to_string(seed) + ")");
    row.saw(std::to_string(killed) + " kills landed mid-Save in " + std::to_string(runs) + " runs; " +
            std::to_string(mixed) + " left a slot of old and new files");
    row.saw(std::to_string(torn) + " torn files, " + std::to_string(unreadable_markers) + " unreadable markers, " +
            std::to_string(left_temporaries) + " runs left temporaries");
    row.check(torn == 0, "torn files: " + changes_text(torn_names));
    row.check(unreadable_markers == 0, "the marker did not read after a kill");
    row.check(killed == kill_count, "fewer kills than wanted landed during the Save");
    const auto outside = changes_outside(before, snapshot_tree(temp.path()), {"launcher/saves/big"});
    row.check(outside.empty(), "written outside the slot: " + changes_text(outside));

    const DriverRun last = run_driver(launcher, game_data[1], Clock::duration(-1));
    const SlotCensus final_census = take_census(store.slot(slot_name), generations[0], generations[1]);
    row.check(last.exit_code == 0 && final_census.new_files == static_cast<int>(generations[1].size()) &&
                  final_census.partials == 0,
              "the Save after the kills did not complete: " + final_census.text());
    row.saw("Save after the last kill: " + final_census.text());
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

}  // namespace
