/*
 * Feeds a queue of installations to a single thread, started on demand. Callers append under
 * `mutex_`, and serve takes the front entry and runs it with the lock released. The same mutex
 * guards the thread handle and the running and stopping flags, while `cancel_` is atomic because a
 * running installation polls it without the lock.
 */
#include "install/installation_worker.h"

#include <exception>
#include <optional>

#include "platform/console.h"
#include "platform/player_line.h"

InstallationWorker::InstallationWorker(InstallSettings settings) : settings_(std::move(settings)) {}

InstallationWorker::~InstallationWorker() { join_all(); }

void InstallationWorker::start(const StoreLayout& store, const std::string& name, const std::string& tag,
                               InstallEvents events, std::function<void()> ended) {
    {
        const std::lock_guard lock(mutex_);
        if (cancel_.load()) return;
        waiting_.push_back({store, name, tag, std::move(events), std::move(ended)});
        // Checked under the lock, so two simultaneous calls cannot both create a thread.
        if (!worker_.joinable()) worker_ = std::thread(&InstallationWorker::serve, this);
    }
    queued_.notify_one();
}

void InstallationWorker::cancel_all() {
    std::deque<Installation> dropped;
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock that start checks it under, so no entry can slip into the queue after
        // it is emptied.
        cancel_.store(true);
        dropped.swap(waiting_);
    }
    // Their events go outside the lock: what they hold may ask this worker whether it is idle.
    dropped.clear();
}

void InstallationWorker::join_all() {
    cancel_all();
    std::thread worker;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taking the handle out lets the join happen without the lock, which serve needs in order
        // to finish, and leaves `worker_` empty for a later start to fill.
        worker.swap(worker_);
    }
    queued_.notify_all();
    if (worker.joinable()) worker.join();
    const std::lock_guard lock(mutex_);
    // Only after the join: cleared sooner, the thread could miss the stop and wait forever.
    stopping_ = false;
    cancel_.store(false);
}

bool InstallationWorker::idle() const {
    const std::lock_guard lock(mutex_);
    return waiting_.empty() && !running_;
}

void InstallationWorker::serve() {
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
        if (stopping_) return;
        {
            // Run and let go of outside the lock, like the dropped ones.
            const Installation installation = std::move(waiting_.front());
            waiting_.pop_front();
            // Same locked section as the pop, so idle never sees the entry neither waiting nor
            // running.
            running_ = true;
            lock.unlock();
            run(installation);
        }
        lock.lock();
        running_ = false;
    }
}

void InstallationWorker::run(const Installation& installation) {
    const StoreLayout& store = installation.store;
    const InstallEvents& events = installation.events;
    if (events.started) events.started();
    std::optional<std::string> failure;
    std::string player_failure;
    try {
        // A cancelled installation returns normally, so it reports no failure and only `ended`
        // follows.
        install_version(store, installation.name, installation.tag, settings_, events, cancel_);
    } catch (const std::exception& error) {
        failure = error.what();
        player_failure = player_line(installation_action, error, store.launcher_folder);
    } catch (...) {
        failure = "unknown error";
        player_failure = player_line_of_unknown_failure(installation_action);
    }
    if (failure) {
        report_failure(installation_action, *failure);
        if (events.failed) events.failed(*failure, player_failure);
    }
    if (installation.ended) installation.ended();
}
