#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "install/install_pipeline.h"
#include "store/layout.h"

// The action an installation's failure report names: "start_win_download failed: ...".
inline constexpr const char* installation_action = "start_win_download";

// Runs installations on one worker thread, one at a time and in the order they were asked for:
// they all write the one "temp.zip". The thread starts with the first installation and waits for
// the next one until join_all or the end of the object, which join it. A failing installation
// writes its report line on standard error and tells its `failed` event; the others go on. Every
// method may be called from any thread but the worker's own; the events of an installation arrive
// on the worker thread.
//
//     InstallationWorker installations(settings);
//     installations.start(store, "My version", "v2.14", events, [] { /* it ended */ });
class InstallationWorker {
  public:
    explicit InstallationWorker(InstallSettings settings);
    // Cancels every installation and waits for the worker thread.
    ~InstallationWorker();
    InstallationWorker(const InstallationWorker&) = delete;
    InstallationWorker& operator=(const InstallationWorker&) = delete;

    // Queues release `tag` as `name` in `store` and returns at once. `ended` runs last on the
    // worker thread once the installation ended, however it ended, but not for one cancelled
    // before its turn came.
    void start(const StoreLayout& store, const std::string& name, const std::string& tag, InstallEvents events,
               std::function<void()> ended = {});

    // Asks every running and waiting installation to stop: a transfer aborts within about a
    // second, an unpack within one buffer of each member it writes; the waiting ones are dropped.
    // Until join_all, later ones are dropped as well.
    void cancel_all();

    // cancel_all, then waits for the worker thread to end; installations asked for after it
    // run again.
    void join_all();

    // True when no installation runs or waits.
    bool idle() const;

    // Where the releases come from: what a repair of an installed version fetches from too.
    const InstallSettings& settings() const { return settings_; }

  private:
    struct Installation {
        StoreLayout store;
        std::string name;
        std::string tag;
        InstallEvents events;
        std::function<void()> ended;
    };

    void serve();
    void run(const Installation& installation);

    const InstallSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Installation> waiting_;
    bool running_ = false;
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};
