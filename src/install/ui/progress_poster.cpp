/*
 * Compares each progress report with the last posted change, then sends it, drops it or holds it
 * back.
 */
#include "install/ui/progress_poster.h"

#include "toolkit/ui_thread.h"

ProgressPoster::ProgressPoster(Show show, std::string name, ProgressClock clock)
    : show_(std::move(show)), name_(std::move(name)), pace_(std::move(clock)) {}

void ProgressPoster::update(std::uint64_t received, std::uint64_t expected) {
    if (const auto due = pace_.report(received)) {
        details_ = transfer_details(name_, received, expected, due->bytes_per_second);
    }
    const Change change{progress_view(received, expected), details_};
    if (change == posted_) return;
    // The exchange runs only for a busy view; true means an earlier busy change has not run yet.
    if (change.view.busy && pending_->exchange(true)) {
        held_back_ = change;
        return;
    }
    send(change);
}

void ProgressPoster::flush() {
    if (held_back_ != posted_) send(held_back_);
}

void ProgressPoster::send(const Change& change) {
    posted_ = change;
    held_back_ = change;
    post_to_ui_thread([show = show_, change, pending = pending_] {
        // Cleared before showing, so a change reported meanwhile is posted and not held back.
        pending->store(false);
        show(change);
    });
}
