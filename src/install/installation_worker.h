#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/install_pipeline.h"
#include "store/layout.h"

// The action an installation's failure report names: "start_win_download failed: ...".
inline constexpr const char* installation_action = "start_win_download";

// Runs installations, each on a worker thread of its own, one at a time and in the order they
// were asked for: they all write the one "temp.zip". A failing installation writes its report
// line on standard error, tells its `failed` event, and ends its thread; the others go on. Every
// method may be called from any thread; the events of an installation arrive on its worker thread.
//
//     InstallationWorker installations(settings);
//     installations.start(store, "My version", "v2.14", events, [] { /* it ended */ });
class InstallationWorker {
  public:
    explicit InstallationWorker(InstallSettings settings);
    // Cancels every installation and waits for its thread.
    ~InstallationWorker();
    InstallationWorker(const InstallationWorker&) = delete;
    InstallationWorker& operator=(const InstallationWorker&) = delete;

    // Queues release `tag` as `name` in `store` and returns at once. `ended` runs last on the
    // worker thread once the installation ended, however it ended, but not for one cancelled
    // before its turn came.
    void start(const StoreLayout& store, const std::string& name, const std::string& tag, InstallEvents events,
               std::function<void()> ended = {});

    // Asks every running and waiting installation to stop: a transfer aborts within about a
    // second, an unpack within one buffer of each member it writes. Until join_all, later ones
    // end at once as well.
    void cancel_all();

    // cancel_all, then waits for every worker thread to end; installations asked for after it
    // run again.
    void join_all();

    // True when no installation runs or waits.
    bool idle() const;

    // Where the releases come from: what a repair of an installed version fetches from too.
    const InstallSettings& settings() const { return settings_; }

  private:
    bool wait_turn(std::uint64_t ticket);
    void end_turn();
    void run(std::uint64_t ticket, const StoreLayout& store, const std::string& name, const std::string& tag,
             const InstallEvents& events, const std::function<void()>& ended);

    const InstallSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    std::atomic<bool> cancel_{false};
    std::vector<std::thread> threads_;
};
