/*
 * Checks that installations handed to one worker run one after another, that a failed one does not
 * hold up the next, and that a cancel ends the running one and drops those waiting. Server
 * handlers and the installations' end callbacks write to one shared timeline, whose order the
 * tests compare with the expected one. Handlers are registered before the worker is asked for
 * their tag, because a tag without one is answered with 404.
 */
#include "install/installation_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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

class InstallationWorkerTest : public InstallFixture {
  protected:
    // Serves `tag`'s release slowly enough that a second installation running at once would
    // be seen asking for its own archive meanwhile.
    void serve_noting(const std::string& tag) {
        // The archive is built once, here in the capture, so that building it adds no delay to a
        // request.
        server->handle(tag, [this, tag, archive = release_archive(scratch, tag)](const httplib::Request&,
                                                                                 httplib::Response& response) {
            timeline.add("request " + tag);
            std::this_thread::sleep_for(100ms);
            response.set_content(archive, "application/zip");
        });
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
};

TEST_F(InstallationWorkerTest, RunsOneAtATimeInTheOrderAskedFor) {
    for (const char* tag : {"first", "second", "third"}) serve_noting(tag);
    InstallationWorker worker(settings());
    for (const char* tag : {"first", "second", "third"}) start(worker, tag);
    ASSERT_TRUE(wait_until_idle(worker));

    // If two ran at once, `request second` would be noted while the first answer still sleeps,
    // ahead of `ended first`.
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
    // The declared length is 1 GiB, sent one byte per interval, so this download cannot finish by
    // itself during the test.
    server->serve_slowly("endless", 1u << 30);
    serve_noting("waiting");
    InstallationWorker worker(settings());
    start(worker, "endless");
    start(worker, "waiting");
    // A cancel sent before this request arrives would not show that a transfer under way is
    // stopped.
    ASSERT_TRUE(wait_until([&] { return server->requests("endless") > 0; }, 60s, "the first download to start"));
    ASSERT_EQ(server->requests("endless"), 1);

    const auto asked = std::chrono::steady_clock::now();
    worker.join_all();
    // Generous: a transfer that ignored the cancel would run until the server stops.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    EXPECT_TRUE(worker.idle());
    EXPECT_EQ(server->requests("waiting"), 0);
    // The running one ended; the waiting one was never its turn.
    EXPECT_EQ(timeline.events(), std::vector<std::string>{"ended endless"});
    EXPECT_TRUE(fs::is_empty(launcher / "versions"));

    start(worker, "waiting");
    ASSERT_TRUE(wait_until_idle(worker));
    EXPECT_TRUE(fs::exists(launcher / "versions" / "as waiting" / "QUILLMERE.exe"));
}

}  // namespace
