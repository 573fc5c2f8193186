/*
 * Compares each report with the last view posted; update and flush both go through send, which
 * records a view before queuing it.
 */
#include "install/ui/progress_poster.h"

#include "toolkit/ui_thread.h"

ProgressPoster::ProgressPoster(Show show) : show_(std::move(show)) {}

void ProgressPoster::update(std::uint64_t received, std::uint64_t expected) {
    const ProgressView view = progress_view(received, expected);
    if (view == posted_) return;
    // The exchange tests and sets the flag at once: the first busy view is sent, later ones wait
    // until the posted change clears it.
    if (view.busy && pending_->exchange(true)) {
        held_back_ = view;
        return;
    }
    send(view);
}

void ProgressPoster::flush() {
    if (held_back_ != posted_) send(held_back_);
}

void ProgressPoster::send(const ProgressView& view) {
    posted_ = view;
    held_back_ = view;
    post_to_ui_thread([show = show_, view, pending = pending_] {
        pending->store(false);
        show(view);
    });
}
