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
#include "release_server.h"
#include "store/layout.h"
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
};

// Runs the driver with `arguments` and, unless `kill_after` is negative, kills it that long after
// it wrote "fichier télécharger" (the download is complete, the unpacking starts).
InstallRun run_install(const std::vector<std::string>& arguments, Clock::duration kill_after) {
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
    Clock::time_point downloaded{};
    // The kill comes from a thread of its own, so that the lines are read as they come and the
    // time of "fini" is the unpacking's own. Until it is reaped below, the child's id cannot be
    // another process's, so a kill after it ended by itself does no harm.
    std::mutex mutex;
    std::condition_variable output_ended;
    bool ended = false;
    std::thread killer;
    // Every line up to the end: lines written before the kill still arrive and tell how far it got.
    for (std::string line; lines.next(line);) {
        if (line == "fichier télécharger") {
            downloaded = Clock::now();
            if (kill_after >= Clock::duration::zero() && !killer.joinable()) {
                killer = std::thread([&, deadline = downloaded + kill_after] {
                    std::unique_lock lock(mutex);
                    if (!output_ended.wait_until(lock, deadline, [&] { return ended; })) kill(child, SIGKILL);
                });
            }
        } else if (line == "fini") {
            run.unpacked = true;
            run.unpacking = Clock::now() - downloaded;
        }
    }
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

// A release of many files, unpacked again and again by a driver process that is killed at random
// moments of its unpacking; whatever moment it dies, "versions" must not change.
TEST(KillDuringUnpack, NothingNewInVersionsAndTheNextInstallationClearsWhatWasLeft) {
    TempFolder scratch;  // certificates and the archive, outside the snapshots
    TempFolder temp;
    const fs::path launcher = temp / "launcher";
    make_launcher_folder(launcher);
    const StoreLayout store{launcher};
    write_file(store.version("v2.12") / "QUILLMERE.exe", "installed before");
    write_file(temp / "outside/keep.txt", "not the launcher's");

    const TestCertificates certificates = make_test_certificates(scratch.path());
    ReleaseServer server(certificates.server_cert, certificates.server_key);
    std::vector<ZipMember> members = release_members("big");
    for (int i = 0; i < asset_count; ++i) {
        const std::string block = pseudo_random_bytes(4 << 10, static_cast<std::uint32_t>(i));
        members.push_back({"big/data/" + std::to_string(i / 100) + "/asset" + std::to_string(i) + ".dat",
                           block + block + block + block});
    }
    write_zip(scratch / "big.zip", members);
    server.serve_file("big", scratch / "big.zip");
    const std::vector<std::string> arguments = {launcher.string(), server.base(), certificates.ca_file.string(), "big",
                                                "killed"};

    FaultRow row("process",
                 "SIGKILL at random moments while unpacking a release of " + std::to_string(members.size() - 1) +
                     " files (" + std::to_string(asset_count * 16 / 1024) + " MiB), " + std::to_string(kill_count) +
                     " times",
                 "after every kill nothing new in versions, nothing changed but temp.zip and temp.unpack; the next "
                 "installation clears what was left and installs the release whole");

    // One uncut installation: how long unpacking takes here, and the version it leaves.
    const InstallRun whole = run_install(arguments, Clock::duration(-1));
    ASSERT_EQ(whole.exit_code, 0) << "an uncut installation failed";
    const TreeSnapshot installed = snapshot_tree(store.version("killed"));
    fs::remove_all(store.version("killed"));
    const TreeSnapshot before = snapshot_tree(temp.path());

    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    // Drawn over the quickest unpacking seen: the first one may have shared the machine with
    // other suites, and kills drawn over it would mostly come too late.
    Clock::duration quickest = whole.unpacking;
    int runs = 0, mid_unpack = 0, after_unpack = 0, ended_first = 0, changed = 0;
    int fewest_left = asset_count + 10, most_left = 0;
    std::vector<std::string> changes;
    while (mid_unpack < kill_count && runs < 3 * kill_count) {
        ++runs;
        std::uniform_int_distribution<long long> moment(
            0, std::chrono::duration_cast<std::chrono::microseconds>(quickest).count());
        const InstallRun run = run_install(arguments, std::chrono::microseconds(moment(random)));
        if (run.unpacked) quickest = std::min(quickest, run.unpacking);
        if (!run.killed || run.unpacked) {
            // It got past the unpacking before the kill: the version may be in place, whole.
            (run.killed ? after_unpack : ended_first) += 1;
            if (fs::exists(store.version("killed"))) {
                row.check(snapshot_tree(store.version("killed")) == installed, "a version moved in was not whole");
                fs::remove_all(store.version("killed"));
            }
            continue;
        }
        ++mid_unpack;
        const int left = files_under(store.temp_unpack());
        fewest_left = std::min(fewest_left, left);
        most_left = std::max(most_left, left);
        const auto outside =
            changes_outside(before, snapshot_tree(temp.path()), {"launcher/temp.zip", "launcher/temp.unpack"});
        changed += outside.empty() ? 0 : 1;
        changes.insert(changes.end(), outside.begin(), outside.end());
    }
    row.saw("one uncut unpacking takes " + milliseconds_text(whole.unpacking) + ", the quickest seen " +
            milliseconds_text(quickest) + "; kill moments drawn over the quickest (seed " + std::to_string(seed) + ")");
    row.saw(std::to_string(mid_unpack) + " kills landed mid-unpack in " + std::to_string(runs) + " runs (" +
            std::to_string(after_unpack) + " after it, " + std::to_string(ended_first) + " ended first), leaving " +
            std::to_string(fewest_left) + " to " + std::to_string(most_left) + " files in temp.unpack");
    row.saw(std::to_string(changed) + " kills changed something else");
    row.check(mid_unpack == kill_count, "fewer kills than wanted landed during the unpacking");
    row.check(changed == 0, "changed after a kill: " + changes_text(changes));

    const InstallRun last = run_install(arguments, Clock::duration(-1));
    const bool whole_again = last.exit_code == 0 && snapshot_tree(store.version("killed")) == installed;
    row.check(whole_again, "the installation after the last kill did not install the release whole");
    row.check(!fs::exists(store.temp_unpack()), "the installation after the last kill left temp.unpack");
    row.saw(std::string("installation after the last kill: ") + (whole_again ? "whole" : "NOT whole") +
            ", temp.unpack " + (fs::exists(store.temp_unpack()) ? "left" : "removed"));
    row.record();
    EXPECT_TRUE(row.held()) << row.seen();
}

}  // namespace
