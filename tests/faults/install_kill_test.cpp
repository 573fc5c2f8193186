#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "fault_rows.h"
#include "private_mounts.h"
#include "release_server.h"
#include "small_disk.h"
#include "store/layout.h"
#include "store/version_record.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kill_count = 10;
constexpr int asset_count = 3000;

// The lines a child writes on a pipe, one at a time.
class LineReader {
  public:
    explicit LineReader(int descriptor) : descriptor_(descriptor) {}
    ~LineReader() { close(descriptor_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next whole line without its end; false at the end of the output.
    bool next(std::string& line) {
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            char buffer[4096];
            const ssize_t got = read(descriptor_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

  private:
    int descriptor_;
    std::string pending_;
};

struct InstallRun {
    bool killed = false;    // ended by our SIGKILL, not by itself
    bool unpacked = false;  // it had written "fini" (unpacking over) before it ended
    int exit_code = 0;
    Clock::duration unpacking{};  // from "fichier télécharger" to "fini", when it got that far
    Clock::duration moving{};     // from "fini" to its end, when it got that far
};

// Runs the driver with `arguments` and, unless `kill_after` is negative, kills it that long after
// it wrote `kill_line`: "fichier télécharger" (the download is complete, the unpacking starts) or
// "fini" (the unpacking is over, the move into "versions" starts).
InstallRun run_install(const std::vector<std::string>& arguments, const std::string& kill_line,
                       Clock::duration kill_after) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> argv{const_cast<char*>(INSTALL_KILL_DRIVER)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, INSTALL_KILL_DRIVER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    LineReader lines(output[0]);
    if (spawned != 0) throw std::runtime_error("could not start " INSTALL_KILL_DRIVER);

    InstallRun run;
    Clock::time_point downloaded{}, unpacked{};
    // The kill comes from a thread of its own, so that the lines are read as they come and the
    // time of each is the installation's own. Until it is reaped below, the child's id cannot be
    // another process's, so a kill after it ended by itself does no harm.
    std::mutex mutex;
    std::condition_variable output_ended;
    bool ended = false;
    std::thread killer;
    // Every line up to the end: lines written before the kill still arrive and tell how far it got.
    for (std::string line; lines.next(line);) {
        if (line == "fichier télécharger") {
            downloaded = Clock::now();
        } else if (line == "fini") {
            unpacked = Clock::now();
            run.unpacked = true;
            run.unpacking = unpacked - downloaded;
        }
        if (line == kill_line && kill_after >= Clock::duration::zero() && !killer.joinable()) {
            killer = std::thread([&, deadline = Clock::now() + kill_after] {
                std::unique_lock lock(mutex);
                if (!output_ended.wait_until(lock, deadline, [&] { return ended; })) kill(child, SIGKILL);
            });
        }
    }
    if (run.unpacked) run.moving = Clock::now() - unpacked;
    {
        const std::lock_guard lock(mutex);
        ended = true;
    }
    output_ended.notify_all();
    if (killer.joinable()) killer.join();
    int status = 0;
    waitpid(child, &status, 0);
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int files_under(const fs::path& folder) {
    int files = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        files += entry->is_regular_file() ? 1 : 0;
    }
    return files;
}

std::string milliseconds_text(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

// A step of the installation that the kills aim at: the log line it starts after, how long it
// took in a run, and where it leaves its work if killed.
struct KillStep {
    const char* name;  // "unpacking"
    const char* starts_after;
    Clock::duration InstallRun::*length;
    bool (*completed)(const InstallRun&);              // the run measured the whole step
    bool (*landed)(const InstallRun&, bool moved_in);  // a kill of the run came within the step
    fs::path left_in;
    const char* counted;  // what the driver counts to kill itself at a named point: "unpacked", "copied"
};

// A release of many files served by a local HTTPS server, and a launcher folder with a version
// installed before, which a driver process installs again and again while it is killed at random
// moments of one step.
class KillDuringInstall : public testing::Test {
  protected:
    void SetUp() override {
        launcher = temp / "launcher";
        store = StoreLayout{launcher};
    }

    // Call once the folders are in place (a disk of its own mounted on "versions", say).
    void make_launcher() {
        make_launcher_folder(launcher);
        write_file(store.version("v2.12") / "QUILLMERE.exe", "installed before");
        write_file(temp / "outside/keep.txt", "not the launcher's");
        certificates = std::make_unique<TestCertificates>(make_test_certificates(scratch.path()));
        server = std::make_unique<ReleaseServer>(certificates->server_cert, certificates->server_key);
        std::vector<ZipMember> members = release_members("big");
        for (int i = 0; i < asset_count; ++i) {
            const std::string block = pseudo_random_bytes(4 << 10, static_cast<std::uint32_t>(i));
            members.push_back({"big/data/" + std::to_string(i / 100) + "/asset" + std::to_string(i) + ".dat",
                               block + block + block + block});
        }
        file_count = static_cast<int>(members.size()) - 1;
        write_zip(scratch / "big.zip", members);
        server->serve_file("big", scratch / "big.zip");
        arguments = {launcher.string(), server->base(), certificates->ca_file.string(), "big", "killed"};
    }

    // Kills the driver at named points of `step` (after its first file, its middle one and its
    // last), where the kill lands in the step however fast the machine is, then at random moments
    // of it, which land there or not as the machine's speed has it; after each kill that landed,
    // nothing but `allowed` may have changed and "versions" must list what it listed before. The
    // installation after the last kill must clear what was left and install the release whole.
    // As Delete removes it: the folder and its record beside it.
    void remove_killed_version() {
        fs::remove_all(store.version("killed"));
        fs::remove(version_record_path(store, "killed"));
    }

    // The partial file of the record of the version a kill stopped, which the next installation removes.
    static bool is_record_leftover(const std::string& change) {
        const std::string prefix = "added launcher/versions/killed.quillmere-record.";
        return change.starts_with(prefix) && change.ends_with(".quillmere-partial");
    }

    void kill_during(FaultRow& row, const KillStep& step, const std::vector<std::string>& allowed) {
        // One uncut installation: how long the step takes here, and the version it leaves.
        const InstallRun whole = run_install(arguments, step.starts_after, Clock::duration(-1));
        ASSERT_EQ(whole.exit_code, 0) << "an uncut installation failed";
        const TreeSnapshot installed = snapshot_tree(store.version("killed"));
        remove_killed_version();
        const TreeSnapshot before = snapshot_tree(temp.path());
        const std::vector<std::string> listed_before = list_versions(store);

        int changed = 0, listed = 0;
        std::vector<std::string> changes;
        // What a kill that landed in the step may have left.
        const auto check_after_kill = [&] {
            listed += list_versions(store) == listed_before ? 0 : 1;
            auto outside = changes_outside(before, snapshot_tree(temp.path()), allowed);
            std::erase_if(outside, [](const std::string& change) { return is_record_leftover(change); });
            changed += outside.empty() ? 0 : 1;
            changes.insert(changes.end(), outside.begin(), outside.end());
        };

        std::string named_seen;
        for (const int point : {1, file_count / 2, file_count}) {
            std::vector<std::string> named = arguments;
            named.insert(named.end(), {step.counted, std::to_string(point)});
            const InstallRun run = run_install(named, step.starts_after, Clock::duration(-1));
            const bool moved_in = fs::exists(store.version("killed"));
            const bool landed = run.killed && step.landed(run, moved_in);
            row.check(landed, std::string("the kill after ") + step.counted + " file " + std::to_string(point) +
                                  " did not land in the " + step.name);
            if (moved_in) remove_killed_version();
            if (!landed) continue;
            check_after_kill();
            named_seen += (named_seen.empty() ? "" : ", ") + std::to_string(point) + " (" +
                          std::to_string(files_under(step.left_in)) + " left)";
        }
        row.saw(std::string("killed after ") + step.counted + " file " + named_seen + " of " +
                std::to_string(file_count));

        std::random_device seed_source;
        const unsigned seed = seed_source();
        std::mt19937 random(seed);
        // Drawn over the quickest step seen: the first one may have shared the machine with other
        // suites, and kills drawn over it would mostly come too late.
        Clock::duration quickest = whole.*step.length;
        int runs = 0, mid_step = 0, after_step = 0, ended_first = 0;
        int fewest_left = file_count + 10, most_left = 0;
        while (mid_step < kill_count && runs < 3 * kill_count) {
            ++runs;
            std::uniform_int_distribution<long long> moment(
                0, std::chrono::duration_cast<std::chrono::microseconds>(quickest).count());
            const InstallRun run = run_install(arguments, step.starts_after, std::chrono::microseconds(moment(random)));
            if (step.completed(run)) quickest = std::min(quickest, run.*step.length);
            const bool moved_in = fs::exists(store.version("killed"));
            if (!run.killed || !step.landed(run, moved_in)) {
                // It got past the step before the kill: the version may be in place, whole.
                (run.killed ? after_step : ended_first) += 1;
                if (moved_in) {
                    row.check(snapshot_tree(store.version("killed")) == installed, "a version moved in was not whole");
                    remove_killed_version();
                }
                continue;
            }
            ++mid_step;
            const int left = files_under(step.left_in);
            fewest_left = std::min(fewest_left, left);
            most_left = std::max(most_left, left);
            check_after_kill();
        }
        const std::string left_in = fs::relative(step.left_in, launcher).generic_string();
        row.saw(std::string("one uncut ") + step.name + " takes " + milliseconds_text(whole.*step.length) +
                ", the quickest seen " + milliseconds_text(quickest) + "; kill moments drawn over the quickest (seed " +
                std::to_string(seed) + ")");
        row.saw(std::to_string(mid_step) + " kills landed mid-" + step.name + " in " + std::to_string(runs) +
                " runs (" + std::to_string(after_step) + " after it, " + std::to_string(ended_first) +
                " ended first), leaving " + std::to_string(fewest_left) + " to " + std::to_string(most_left) +
                " files in " + left_in);
        row.saw(std::to_string(changed) + " kills changed something else, " + std::to_string(listed) +
                " changed the version listing");
        row.check(changed == 0, "changed after a kill: " + changes_text(changes));
        row.check(listed == 0, "a kill left something the version listing shows");

        const InstallRun last = run_install(arguments, step.starts_after, Clock::duration(-1));
        const bool whole_again = last.exit_code == 0 && snapshot_tree(store.version("killed")) == installed;
        row.check(whole_again, "the installation after the last kill did not install the release whole");
        row.check(!fs::exists(step.left_in), "the installation after the last kill left " + left_in);
        for (const fs::directory_entry& entry : fs::directory_iterator(store.versions())) {
            row.check(!is_record_leftover("added " + fs::relative(entry.path(), temp.path()).generic_string()),
                      "the installation after the last kill left " + entry.path().filename().string());
        }
        row.saw(std::string("installation after the last kill: ") + (whole_again ? "whole" : "NOT whole") + ", " +
                left_in + (fs::exists(step.left_in) ? " left" : " removed"));
    }

    TempFolder scratch;  // certificates and the archive, outside the snapshots
    TempFolder temp;
    fs::path launcher;
    StoreLayout store;
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<ReleaseServer> server;
    std::vector<std::string> arguments;
    int file_count = 0;
};

// Whatever moment of its unpacking the installation dies, "versions" must not change.
TEST_F(KillDuringInstall, UnpackingLeavesNothingNewInVersionsAndTheNextInstallationClearsIt) {
    make_launcher();
    FaultRow row("process",
                 "SIGKILL after the first, the middle and the last file unpacked of a release of " +
                     std::to_string(file_count) + " files (" + std::to_string(asset_count * 16 / 1024) +
                     " MiB), then at random moments of the unpacking, up to " + std::to_string(kill_count) + " times",
                 "after every kill nothing new in versions, nothing changed but temp.zip and temp.unpack; the next "
                 "installation clears what was left and installs the release whole");
    const KillStep unpacking{.name = "unpacking",
                             .starts_after = "fichier télécharger",
                             .length = &InstallRun::unpacking,
                             .completed = [](const InstallRun& run) { return run.unpacked; },
                             .landed = [](const InstallRun& run, bool) { return !run.unpacked; },
                             .left_in = store.temp_unpack(),
                             .counted = "unpacked"};
    kill_during(row, unpacking, {"launcher/temp.zip", "launcher/temp.unpack"});
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

// With "versions" on a disk of its own the version is copied there before its last rename;
// whatever moment of that copy the installation dies, the listing must not show a new version
// and installing the same name again must work.
TEST_F(KillDuringInstall, CopyOntoTheVersionsDiskLeavesNothingListedAndTheNextInstallationClearsIt) {
    FaultRow row("process",
                 "SIGKILL after the first, the middle and the last file copied of a release of " +
                     std::to_string(asset_count + 3) +
                     " files onto \"versions\" on a disk of its own (a tmpfs), then at random moments of the copy, "
                     "up to " +
                     std::to_string(kill_count) + " times",
                 "after every kill the version listing is unchanged, nothing changed but temp.zip, temp.unpack and "
                 "the launcher's hidden copy in versions; the next installation removes that copy and installs the "
                 "release whole under the same name");
    if (!mounting_works()) {
        row.skip("needs a mount of its own: " + why_no_mounting());
        row.record();
        GTEST_SKIP() << why_no_mounting();
    }
    const SmallDisk versions_disk(store.versions(), 256u << 20, 0);
    make_launcher();
    // The copy starts at "fini" and ends with the rename; the removal of temp.unpack follows.
    const KillStep copy{.name = "copy",
                        .starts_after = "fini",
                        .length = &InstallRun::moving,
                        .completed = [](const InstallRun& run) { return !run.killed && run.exit_code == 0; },
                        .landed = [](const InstallRun&, bool moved_in) { return !moved_in; },
                        .left_in = store.versions_incoming(),
                        .counted = "copied"};
    // A kill between the record's write and the rename leaves the record of a version not listed.
    kill_during(row, copy,
                {"launcher/temp.zip", "launcher/temp.unpack", "launcher/versions/.quillmere-incoming",
                 "launcher/versions/killed.quillmere-record"});
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

}  // namespace
