#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Lets the copy of the first `passing` files' bytes through and holds every later one until
// released: the copy stands still at a known file, however many threads it runs on. A copy held a
// minute goes on by itself, so that an action that wrongly holds the UI thread fails its test
// instead of hanging it.
class CopyGate {
  public:
    explicit CopyGate(int passing) : passing_(passing) {}

    void pass() {
        std::unique_lock lock(mutex_);
        if (passed_ < passing_) {
            ++passed_;
            return;
        }
        held_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; })) released_ = true;
    }

    bool held() {
        const std::lock_guard lock(mutex_);
        return held_;
    }

    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int passing_;
    int passed_ = 0;
    bool held_ = false;
    bool released_ = false;
};
