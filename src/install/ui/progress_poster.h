#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "install/progress_view.h"

// Turns the progress an installation reports on its worker thread into window changes posted
// to the UI thread. A change that would leave the window as it is goes unposted. A busy
// window's byte count changes with every chunk, so while one of its changes waits in the queue
// the newer ones are held back, and the last is sent by flush. Used from one worker thread.
class ProgressPoster {
  public:
    // Shows a view in the window; runs on the UI thread.
    using Show = std::function<void(const ProgressView&)>;

    explicit ProgressPoster(Show show);

    void update(std::uint64_t received, std::uint64_t expected);
    void flush();

  private:
    void send(const ProgressView& view);

    Show show_;
    ProgressView posted_ = initial_progress_view();
    ProgressView held_back_ = initial_progress_view();
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};
