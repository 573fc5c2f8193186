#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The cores this process may run on: those of its CPU affinity (a process started under
// `taskset -c 0` has one, however many the machine has), at least one.
std::size_t usable_cores();

// At most `limit` threads, and at most one per usable core (at least one).
std::size_t threads_per_core(std::size_t limit);

// A few threads that run batches of independent jobs, for work that mostly waits on the kernel
// (copying, reading or writing files), which overlaps well. The calling thread is worker 0 and
// takes jobs too; the others are started once and wait between batches, so a caller with many
// batches keeps one pool. Each job is handed the index of the worker that runs it, below size():
// state a job needs for itself (a buffer, say) lives in the caller's vector of size() entries,
// one per worker, never shared. The first job that throws stops the batch: no worker takes a job
// after it, and run() rethrows that exception on the calling thread once every worker is done
// with the batch. Destroying the pool ends and joins its threads, also while an exception
// leaves the caller's scope.
//
//     WorkerPool pool(threads_per_core(4));
//     std::vector<std::vector<char>> buffers(pool.size(), std::vector<char>(1 << 20));
//     pool.run(files.size(), [&](std::size_t worker, std::size_t i) { check(files[i], buffers[worker]); });
class WorkerPool {
  public:
    using Job = std::function<void(std::size_t worker, std::size_t job)>;

    // `threads` counts the calling thread; 0 is taken as 1. A thread that cannot be started
    // makes the pool smaller, never fails it: fewer threads are only slower.
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // How many workers run jobs, the calling thread among them.
    std::size_t size() const { return helpers_.size() + 1; }

    // Calls `job(worker, i)` once for every i below `count`, each worker taking the next i as it
    // finishes one, and returns once all are done. Throws what the first failing job threw. Called
    // from the thread that made the pool, never from inside a job.
    void run(std::size_t count, const Job& job);

    // Whether a job of the running batch has failed: a long job may look now and then and end early.
    bool stopping() const { return failed_.load(); }

  private:
    void take_jobs(std::size_t worker);
    void serve(std::size_t worker);
    void end_helpers();

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable batch_ready_;
    std::condition_variable batch_done_;
    std::size_t batch_number_ = 0;  // counts the batches started, so a helper takes each once
    std::size_t helpers_busy_ = 0;
    bool ending_ = false;

    // The running batch.
    const Job* job_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;  // under mutex_
};
