#include "install/installation_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "install_fixture.h"
#include "support/captured_output.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the server and the installations' callbacks saw, in the order it happened.
class Timeline {
  public:
    // Handlers run on the server's threads while the test body reads, so the events are touched
    // only under the mutex.
    void add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Answers the server holds back until the test lets them go: while one is held, its installation
// is still running, whatever the machine's speed.
class HeldAnswers {
  public:
    void hold(const std::string& tag) {
        std::lock_guard lock(mutex_);
        held_.insert(tag);
    }
    void let_go(const std::string& tag) {
        {
            std::lock_guard lock(mutex_);
            held_.erase(tag);
        }
        changed_.notify_all();
    }
    void wait_while_held(const std::string& tag) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_.contains(tag); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> held_;
};

class InstallationWorkerTest : public InstallFixture {
  protected:
    // Serves `tag`'s release, noting each request; a held answer waits until the test lets it go.
    void serve_noting(const std::string& tag) {
        server->handle(tag, [this, tag, archive = release_archive(scratch, tag)](const httplib::Request&,
                                                                                 httplib::Response& response) {
            timeline.add("request " + tag);
            held.wait_while_held(tag);
            response.set_content(archive, "application/zip");
        });
    }

    testing::AssertionResult wait_for_event(const std::string& event) {
        return wait_until(
            [&] {
                const std::vector<std::string> events = timeline.events();
                return std::find(events.begin(), events.end(), event) != events.end();
            },
            60s, "\"" + event + "\"");
    }

    // The name differs from the tag, so the folder checks show that `first` lands in `versions/as
    // first`.
    void start(InstallationWorker& worker, const std::string& tag) {
        worker.start(store(), "as " + tag, tag, {}, [this, tag] { timeline.add("ended " + tag); });
    }

    static testing::AssertionResult wait_until_idle(const InstallationWorker& worker) {
        return wait_until([&] { return worker.idle(); }, 60s, "the installations to end");
    }

    TempFolder scratch;
    Timeline timeline;
    HeldAnswers held;
};

// Each answer is held until its request came, so an installation that ran beside the one before
// it would be seen asking for its archive while that one's answer is still held.
TEST_F(InstallationWorkerTest, RunsOneAtATimeInTheOrderAskedFor) {
    for (const char* tag : {"first", "second", "third"}) {
        serve_noting(tag);
        held.hold(tag);
    }
    InstallationWorker worker(settings());
    for (const char* tag : {"first", "second", "third"}) start(worker, tag);
    for (const char* tag : {"first", "second", "third"}) {
        ASSERT_TRUE(wait_for_event(std::string("request ") + tag));
        held.let_go(tag);
    }
    ASSERT_TRUE(wait_until_idle(worker));

    const std::vector<std::string> expected = {"request first", "ended first",   "request second",
                                               "ended second",  "request third", "ended third"};
    EXPECT_EQ(timeline.events(), expected);
    for (const char* tag : {"first", "second", "third"}) {
        EXPECT_TRUE(fs::exists(launcher / "versions" / (std::string("as ") + tag) / "QUILLMERE.exe")) << tag;
    }
}

TEST_F(InstallationWorkerTest, AFailedInstallationIsReportedAndTheNextOneRuns) {
    serve_noting("good");
    InstallationWorker worker(settings());
    CapturedOutput errors(2);
    start(worker, "unknown-tag");
    start(worker, "good");
    ASSERT_TRUE(wait_until_idle(worker));

    // No handler notes a request for `unknown-tag`, so its end is the only event it leaves.
    const std::vector<std::string> expected = {"ended unknown-tag", "request good", "ended good"};
    EXPECT_EQ(timeline.events(), expected);
    // A result of 0 from rfind at position 0 means that the text starts with this prefix.
    EXPECT_EQ(errors.text().rfind("quillmere-launcher: start_win_download failed: download \"", 0), 0u)
        << errors.text();
    EXPECT_TRUE(fs::exists(launcher / "versions" / "as good" / "QUILLMERE.exe"));
}

TEST_F(InstallationWorkerTest, CancelStopsTheRunningOneAndTheWaitingOnesThenRunsAgain) {
    server->serve_slowly("endless", 1u << 30);
    serve_noting("waiting");
    InstallationWorker worker(settings());
    start(worker, "endless");
    start(worker, "waiting");
    ASSERT_TRUE(wait_until([&] { return server->requests("endless") > 0; }, 60s, "the first download to start"));
    ASSERT_EQ(server->requests("endless"), 1);

    // A transfer that ignored the cancel would run until the server stops: the wait is what shows
    // it, its limit only a safety net.
    worker.cancel_all();
    ASSERT_TRUE(wait_for_event("ended endless"));
    worker.join_all();
    EXPECT_EQ(server->requests("waiting"), 0);
    // The running one ended; the waiting one was never its turn.
    EXPECT_EQ(timeline.events(), std::vector<std::string>{"ended endless"});
    EXPECT_TRUE(fs::is_empty(launcher / "versions"));

    start(worker, "waiting");
    ASSERT_TRUE(wait_until_idle(worker));
    EXPECT_TRUE(fs::exists(launcher / "versions" / "as waiting" / "QUILLMERE.exe"));
}

// Installations one after the other, queued while one runs and asked for once it ended, run on
// one thread, which the worker joins: none is left behind for each.
TEST_F(InstallationWorkerTest, InstallationsInARowShareOneThread) {
    const std::vector<std::string> tags = {"first", "second", "third", "fourth"};
    for (const std::string& tag : tags) serve_noting(tag);
    held.hold("first");
    std::mutex mutex;
    std::set<std::thread::id> threads;
    InstallationWorker worker(settings());
    const auto start_noting_thread = [&](const std::string& tag) {
        InstallEvents events;
        events.started = [&] {
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        };
        worker.start(store(), "as " + tag, tag, std::move(events), [this, tag] { timeline.add("ended " + tag); });
    };
    start_noting_thread("first");
    start_noting_thread("second");
    ASSERT_TRUE(wait_for_event("request first"));
    held.let_go("first");
    ASSERT_TRUE(wait_until_idle(worker));
    for (const std::string& tag : {tags[2], tags[3]}) {
        start_noting_thread(tag);
        ASSERT_TRUE(wait_until_idle(worker));
    }
    for (const std::string& tag : tags) {
        EXPECT_TRUE(fs::exists(launcher / "versions" / ("as " + tag) / "QUILLMERE.exe")) << tag;
    }
    const std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 1u) << "installations ran on threads of their own";
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

// The end of the program while one installation runs and another waits: the running one is
// cancelled and ends, the waiting one never begins, and the worker's thread is joined.
TEST_F(InstallationWorkerTest, ShutdownWithOneRunningAndOneQueuedEndsCleanly) {
    server->serve_slowly("endless-at-shutdown", 1u << 30);
    serve_noting("queued-at-shutdown");
    {
        InstallationWorker worker(settings());
        start(worker, "endless-at-shutdown");
        start(worker, "queued-at-shutdown");
        ASSERT_TRUE(wait_until([&] { return server->requests("endless-at-shutdown") > 0; }, 60s,
                               "the first download to start"));
    }
    EXPECT_EQ(timeline.events(), std::vector<std::string>{"ended endless-at-shutdown"});
    EXPECT_EQ(server->requests("queued-at-shutdown"), 0);
    EXPECT_TRUE(fs::is_empty(launcher / "versions"));
}

}  // namespace
