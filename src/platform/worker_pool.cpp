/*
 * Runs batches of numbered jobs on a fixed set of threads, sized by the cores the process may use.
 * run() publishes a batch under mutex_, wakes the helpers and works as worker 0 itself. All
 * workers draw indices from the atomic next_, and run() returns once helpers_busy_ falls to zero.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <bitset>
#else
#include <sched.h>
#endif

std::size_t usable_cores() {
    // The machine's count says nothing of the cores this process is kept to: threads beyond
    // those would only take turns on them.
#ifdef _WIN32
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 && process_mask != 0) {
        return std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count();
    }
#else
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
#endif
    // Reached when the affinity cannot be read; hardware_concurrency() may return 0 for an unknown
    // count.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t threads_per_core(std::size_t limit) { return std::max<std::size_t>(1, std::min(limit, usable_cores())); }

WorkerPool::WorkerPool(std::size_t threads) {
    // The caller is a worker too: 4 threads means three helpers, numbered 1 to 3, while 0 or 1
    // starts none.
    const std::size_t wanted = std::max<std::size_t>(threads, 1) - 1;
    try {
        helpers_.reserve(wanted);
        while (helpers_.size() < wanted) {
            const std::size_t worker = helpers_.size() + 1;
            helpers_.emplace_back([this, worker] { serve(worker); });
        }
    } catch (const std::system_error&) {
        // Fewer threads only make it slower.
    } catch (...) {
        // No destructor runs for a constructor that throws, and destroying a joinable std::thread
        // terminates the program.
        end_helpers();
        throw;
    }
}

WorkerPool::~WorkerPool() { end_helpers(); }

void WorkerPool::end_helpers() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    batch_ready_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
}

void WorkerPool::run(std::size_t count, const Job& job) {
    if (count == 0) return;
    {
        const std::lock_guard lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0);
        failed_.store(false);
        failure_ = nullptr;
        // Helpers numbered from `count` on would find no job: they sit this batch out.
        helpers_busy_ = std::min(helpers_.size(), count - 1);
        ++batch_number_;
    }
    batch_ready_.notify_all();
    take_jobs(0);
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        // Helpers still use job_ and count_ without the lock, so neither may change before the
        // last one leaves the batch.
        batch_done_.wait(lock, [this] { return helpers_busy_ == 0; });
        job_ = nullptr;
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void WorkerPool::take_jobs(std::size_t worker) {
    // fetch_add gives each index to one worker; next_ ends past count_, and run() resets it.
    for (std::size_t i; !failed_.load() && (i = next_.fetch_add(1)) < count_;) {
        try {
            (*job_)(worker, i);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            failed_.store(true);
        }
    }
}

void WorkerPool::serve(std::size_t worker) {
    std::size_t batches_taken = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        batch_ready_.wait(lock, [&] { return ending_ || batch_number_ != batches_taken; });
        if (ending_) return;
        batches_taken = batch_number_;
        // Not counted in helpers_busy_, so it must not decrement it: with three helpers and two
        // jobs, only worker 1 is counted.
        if (worker >= count_) continue;
        // Held during the jobs, the lock would make helpers take turns and deadlock take_jobs when
        // it records a failure.
        lock.unlock();
        take_jobs(worker);
        lock.lock();
        if (--helpers_busy_ == 0) batch_done_.notify_one();
    }
}
