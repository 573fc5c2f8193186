#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

#ifndef _WIN32
#include <sched.h>
#endif

namespace {

using namespace std::chrono_literals;

// The threads that ran jobs of a pool, by worker index, and how many jobs each ran.
struct WorkerLog {
    explicit WorkerLog(std::size_t workers) : threads(workers), jobs(workers) {}

    // Called by the job itself: only its own worker's entry is touched.
    void note(std::size_t worker) {
        if (jobs[worker]++ == 0) threads[worker] = std::this_thread::get_id();
        if (threads[worker] != std::this_thread::get_id()) ++foreign_threads;
    }

    std::vector<std::thread::id> threads;
    std::vector<std::size_t> jobs;
    std::atomic<int> foreign_threads{0};
};

// A job that waits for the batch to fail, so that the test knows which jobs ran meanwhile.
void wait_for_stop(const WorkerPool& pool) {
    ASSERT_TRUE(wait_until([&] { return pool.stopping(); }, 60s, "a failing job to stop the batch"));
}

TEST(WorkerPoolTest, EveryJobRunsOnceOnTheWorkerWhoseIndexItIsHanded) {
    const std::thread::id caller = std::this_thread::get_id();
    for (const std::size_t threads : {0, 1, 2, 4, 7}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        WorkerPool pool(threads);
        EXPECT_EQ(pool.size(), std::max<std::size_t>(threads, 1));
        WorkerLog log(pool.size());
        std::vector<std::atomic<int>> runs(5000);
        pool.run(runs.size(), [&](std::size_t worker, std::size_t job) {
            if (worker >= pool.size()) {
                ADD_FAILURE() << "worker " << worker << " of " << pool.size();
                return;
            }
            log.note(worker);
            ++runs[job];
        });
        for (std::size_t job = 0; job < runs.size(); ++job) ASSERT_EQ(runs[job].load(), 1) << "job " << job;
        EXPECT_EQ(log.foreign_threads.load(), 0) << "one worker index was handed to several threads";
        if (log.jobs[0] > 0) {
            EXPECT_EQ(log.threads[0], caller) << "the calling thread is worker 0";
        }
        std::set<std::thread::id> busy_threads;
        std::size_t busy_workers = 0;
        for (std::size_t worker = 0; worker < pool.size(); ++worker) {
            if (log.jobs[worker] == 0) continue;
            busy_threads.insert(log.threads[worker]);
            ++busy_workers;
        }
        EXPECT_EQ(busy_threads.size(), busy_workers) << "two worker indexes on one thread";

        // A batch of one job is the calling thread's alone.
        pool.run(1, [&](std::size_t worker, std::size_t) {
            EXPECT_EQ(worker, 0u);
            EXPECT_EQ(std::this_thread::get_id(), caller);
        });
    }
}

// The threads of the first batch serve every later one, and a batch smaller than the pool wakes
// only the workers it needs.
TEST(WorkerPoolTest, BatchesReuseTheSameThreads) {
    WorkerPool pool(4);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    for (std::size_t batch = 0; batch < 200; ++batch) {
        const std::size_t count = batch % 7;
        std::vector<std::atomic<int>> runs(count);
        pool.run(count, [&](std::size_t worker, std::size_t job) {
            EXPECT_LT(worker, std::max<std::size_t>(count, 1)) << "a worker beyond the batch's jobs";
            ++runs[job];
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t job = 0; job < count; ++job) ASSERT_EQ(runs[job].load(), 1) << "batch " << batch;
    }
    EXPECT_LE(threads.size(), pool.size());
}

// The failing job may be on any worker; the others, waiting for the failure, end with it, and no
// worker takes a job after it.
TEST(WorkerPoolTest, FirstFailureStopsTheBatchAndIsRethrownAfterTheOthersEnded) {
    WorkerPool pool(4);
    std::atomic<int> started{0}, running{0};
    try {
        pool.run(100, [&](std::size_t, std::size_t job) {
            ++started;
            ++running;
            if (job == 0) {
                --running;
                throw std::runtime_error("job 0 failed");
            }
            wait_for_stop(pool);
            --running;
        });
        ADD_FAILURE() << "the failure was not rethrown";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()), "job 0 failed");
    }
    EXPECT_EQ(running.load(), 0) << "run returned while jobs still ran";
    EXPECT_LE(started.load(), static_cast<int>(pool.size())) << "jobs were taken after the failure";

    // The next batch starts clean.
    std::atomic<int> runs{0};
    pool.run(50, [&](std::size_t, std::size_t) { ++runs; });
    EXPECT_EQ(runs.load(), 50);
    EXPECT_FALSE(pool.stopping());
}

// Whatever is thrown, of several failing jobs only one comes back.
TEST(WorkerPoolTest, ThrowingOnTheCallingThreadEndsTheBatchToo) {
    WorkerPool pool(3);
    std::atomic<int> running{0};
    EXPECT_THROW(pool.run(100,
                          [&](std::size_t worker, std::size_t) {
                              if (worker == 0) throw 42;
                              ++running;
                              wait_for_stop(pool);
                              --running;
                          }),
                 int);
    EXPECT_EQ(running.load(), 0);

    EXPECT_THROW(pool.run(1000, [](std::size_t, std::size_t job) { throw std::out_of_range(std::to_string(job)); }),
                 std::out_of_range);
}

// An exception that leaves the caller's scope while the pool has threads does not end the program.
TEST(WorkerPoolTest, ACallerThatThrowsBetweenBatchesLeavesNoThreadBehind) {
    std::atomic<int> runs{0};
    const auto caller = [&] {
        WorkerPool pool(4);
        pool.run(10, [&](std::size_t, std::size_t) { ++runs; });
        throw std::runtime_error("the caller failed");
    };
    EXPECT_THROW(caller(), std::runtime_error);
    EXPECT_EQ(runs.load(), 10);
}

TEST(WorkerPoolTest, ThreadsPerCoreStaysWithinTheLimitAndTheCores) {
    const std::size_t cores = usable_cores();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(threads_per_core(0), 1u);
    EXPECT_EQ(threads_per_core(1), 1u);
    EXPECT_EQ(threads_per_core(4), std::min<std::size_t>(4, cores));
    EXPECT_EQ(threads_per_core(100000), cores);
}

#ifndef _WIN32
// A process kept to one core (taskset -c 0) gets one thread, not one per core of the machine.
TEST(WorkerPoolTest, ThreadsPerCoreCountsOnlyTheCoresThisProcessMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t cores = usable_cores();
    const std::size_t threads = threads_per_core(4);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(threads, 1u);
}
#endif

}  // namespace
