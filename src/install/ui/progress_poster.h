#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "install/progress_view.h"

// Turns the progress an installation reports on its worker thread into window changes posted
// to the UI thread: the bar, the title and the line under the bar, which changes at most four
// times a second (TransferPace). A change that would leave the window as it is goes unposted. A busy
// window's byte count changes with every chunk, so while one of its changes waits in the queue
// the newer ones are held back, and the last is sent by flush. Used from one worker thread.
class ProgressPoster {
  public:
    // What the window shows: the bar and the title, and the line under the bar.
    struct Change {
        ProgressView view;
        std::string details;
        bool operator==(const Change&) const = default;
    };
    // Shows a change in the window; runs on the UI thread.
    using Show = std::function<void(const Change&)>;

    // `name`: the version being installed, for the line under the bar.
    ProgressPoster(Show show, std::string name, ProgressClock clock);

    void update(std::uint64_t received, std::uint64_t expected);
    void flush();

  private:
    void send(const Change& change);

    Show show_;
    const std::string name_;
    TransferPace pace_;
    std::string details_;
    Change posted_{initial_progress_view(), {}};
    Change held_back_{initial_progress_view(), {}};
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};
