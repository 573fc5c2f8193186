#include "install/installation_worker.h"

#include <exception>
#include <optional>

#include "platform/console.h"
#include "platform/player_line.h"

InstallationWorker::InstallationWorker(InstallSettings settings) : settings_(std::move(settings)) {}

InstallationWorker::~InstallationWorker() { join_all(); }

void InstallationWorker::start(const StoreLayout& store, const std::string& name, const std::string& tag,
                               InstallEvents events, std::function<void()> ended) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    threads_.emplace_back(&InstallationWorker::run, this, ticket, store, name, tag, std::move(events),
                          std::move(ended));
}

void InstallationWorker::cancel_all() {
    {
        std::lock_guard lock(mutex_);
        cancel_.store(true);
    }
    turn_changed_.notify_all();
}

void InstallationWorker::join_all() {
    cancel_all();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
    std::lock_guard lock(mutex_);
    serving_ = next_ticket_;
    cancel_.store(false);
}

bool InstallationWorker::idle() const {
    std::lock_guard lock(mutex_);
    return serving_ == next_ticket_;
}

bool InstallationWorker::wait_turn(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    turn_changed_.wait(lock, [&] { return serving_ == ticket || cancel_.load(); });
    return !cancel_.load();
}

void InstallationWorker::end_turn() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    turn_changed_.notify_all();
}

void InstallationWorker::run(std::uint64_t ticket, const StoreLayout& store, const std::string& name,
                             const std::string& tag, const InstallEvents& events, const std::function<void()>& ended) {
    if (!wait_turn(ticket)) return;
    if (events.started) events.started();
    std::optional<std::string> failure;
    std::string player_failure;
    try {
        install_version(store, name, tag, settings_, events, cancel_);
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
    if (ended) ended();
    end_turn();
}
