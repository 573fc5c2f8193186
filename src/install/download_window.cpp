/*
 * Runs installations on worker threads and shows their progress in windows that belong to the UI
 * thread. start_win_download builds the window, takes a ticket that fixes its place in the queue
 * and starts a worker; run_installation waits for that ticket, installs, then passes the turn on.
 * Workers reach a window only by posting a closure that carries the ticket, which the UI thread
 * looks up. One cancel flag ends waiting and running installations alike, and it stays set until
 * join_installations has joined the workers.
 */
#include "install/download_window.h"

#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "install/progress_view.h"
#include "shell/close_hook.h"
#include "shell/guarded.h"
#include "shell/main_window.h"
#include "shell/placement.h"
#include "shell/program_values.h"
#include "shell/shutdown.h"
#include "shell/ui_thread.h"

namespace {

// Hands out turns so that installations, which all write the one "temp.zip", run one at a time
// and in the order they were asked for.
class InstallQueue {
  public:
    std::uint64_t take_ticket() {
        std::lock_guard lock(mutex_);
        return next_ticket_++;
    }

    // False when the installations were cancelled while this one waited.
    bool wait_turn(std::uint64_t ticket) {
        std::unique_lock lock(mutex_);
        // The predicate is checked again after each wake-up, since end_turn wakes every waiter and
        // only one holds the ticket now served.
        turn_changed_.wait(lock, [&] { return serving_ == ticket || cancel.load(); });
        return !cancel.load();
    }

    void end_turn() {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
        }
        turn_changed_.notify_all();
    }

    bool idle() {
        std::lock_guard lock(mutex_);
        // Equal counters mean every ticket handed out has had its turn: after tickets 0 and 1,
        // next_ticket_ is 2, and serving_ gets there with the second end_turn.
        return serving_ == next_ticket_;
    }

    void add_worker(std::thread worker) {
        std::lock_guard lock(mutex_);
        workers_.push_back(std::move(worker));
    }

    void cancel_all() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex although it is atomic: otherwise a waiter could read false, miss
            // the notification and then sleep on.
            cancel.store(true);
        }
        turn_changed_.notify_all();
    }

    void join_all() {
        cancel_all();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            // The threads are joined from a local list with the mutex free, because a worker needs
            // that mutex in wait_turn and end_turn before it can finish.
            workers.swap(workers_);
        }
        for (std::thread& worker : workers) worker.join();
        std::lock_guard lock(mutex_);
        // A worker cancelled while waiting leaves without end_turn, so serving_ may lag behind;
        // catching up here lets the next ticket be served at once.
        serving_ = next_ticket_;
        cancel.store(false);
    }

    std::atomic<bool> cancel{false};

  private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    // Finished threads stay here too until join_all, which has to run before the queue is
    // destroyed: destroying a joinable std::thread terminates the program.
    std::vector<std::thread> workers_;
};

InstallQueue& install_queue() {
    static InstallQueue queue;
    return queue;
}

// QPointer turns null when Qt deletes the widget, so an entry may outlive its window and
// find_window can tell.
struct DownloadWindow {
    QPointer<QWidget> win_download;
    QPointer<QProgressBar> loading;
};

// The open download windows by installation, touched on the UI thread only: a posted change
// finds its window here, or nothing once the window is gone.
std::map<std::uint64_t, DownloadWindow>& download_windows() {
    static std::map<std::uint64_t, DownloadWindow> windows;
    return windows;
}

DownloadWindow* find_window(std::uint64_t ticket) {
    auto found = download_windows().find(ticket);
    if (found == download_windows().end() || !found->second.win_download || !found->second.loading) return nullptr;
    return &found->second;
}

void show_progress(std::uint64_t ticket, const ProgressView& view) {
    DownloadWindow* window = find_window(ticket);
    if (window == nullptr) return;
    if (view.busy) {
        // An empty range makes Qt draw a moving busy bar instead of a percentage.
        window->loading->setRange(0, 0);
    } else {
        window->loading->setRange(0, 100);
        window->loading->setValue(view.bar);
    }
    window->win_download->setWindowTitle(QString::fromStdString(view.title));
}

void close_download_window(std::uint64_t ticket) {
    auto found = download_windows().find(ticket);
    if (found == download_windows().end()) return;
    if (QWidget* window = found->second.win_download) delete window;
    download_windows().erase(found);
}

// Turns the worker's progress into posted window changes. A change that would leave the window
// as it is goes unposted. A busy window's byte count changes with every chunk, so while one of
// its changes waits in the queue the newer ones are held back, and the last is sent at the end.
class ProgressPoster {
  public:
    explicit ProgressPoster(std::uint64_t ticket) : ticket_(ticket) {}

    void update(std::uint64_t received, std::uint64_t expected) {
        const ProgressView view = progress_view(received, expected);
        if (view == posted_) return;
        // The first busy view finds false, sets the flag and is sent; later ones find true and are
        // only kept, until the UI thread runs the posted change and clears it.
        if (view.busy && pending_->exchange(true)) {
            held_back_ = view;
            return;
        }
        send(view);
    }

    void flush() {
        if (held_back_ != posted_) send(held_back_);
    }

  private:
    void send(const ProgressView& view) {
        posted_ = view;
        held_back_ = view;
        post_to_ui_thread([ticket = ticket_, view, pending = pending_] {
            pending->store(false);
            show_progress(ticket, view);
        });
    }

    std::uint64_t ticket_;
    ProgressView posted_ = initial_progress_view();
    ProgressView held_back_ = initial_progress_view();
    // Shared with the posted closures, which may run after the poster, a local of
    // run_installation, is gone.
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

void run_installation(std::uint64_t ticket, StoreLayout store, std::string name, std::string tag,
                      InstallSettings settings) {
    InstallQueue& queue = install_queue();
    if (!queue.wait_turn(ticket)) return;
    ProgressPoster poster(ticket);
    InstallEvents events;
    events.progress = [&poster](std::uint64_t received, std::uint64_t expected) { poster.update(received, expected); };
    events.installed = [&poster, ticket] {
        // Flushed first, so that the last held view is posted ahead of the window's closing.
        poster.flush();
        post_to_ui_thread([ticket] {
            run_guarded("start_win_download", [ticket] {
                update_version_list();
                close_download_window(ticket);
            });
        });
    };
    run_guarded("start_win_download", [&] { install_version(store, name, tag, settings, events, queue.cancel); });
    // Covers an installation that ended without `installed`; after that event nothing is held back
    // and this sends nothing.
    poster.flush();
    queue.end_turn();
}

}  // namespace

InstallSettings& install_settings() {
    static InstallSettings settings{.release_base = QUILLMERE_RELEASE_BASE, .download = {}};
    return settings;
}

void start_win_download(const std::string& name, const std::string& tag) {
    QWidget* win_download = new_child_window();
    win_download->setWindowTitle("Chargement 0%");
    place_centred(win_download, 500, 100);
    win_download->setFixedSize(500, 100);
    auto* loading = new QProgressBar(win_download);
    loading->setOrientation(Qt::Horizontal);
    loading->setRange(0, 100);
    loading->setValue(0);
    loading->setTextVisible(false);
    loading->setFixedWidth(300);
    stack_bottom(loading, 20);
    hook_close_button(win_download, fermer);
    win_download->show();

    InstallQueue& queue = install_queue();
    // Taken here rather than in the worker, so the order follows the calls and not which thread
    // starts first.
    const std::uint64_t ticket = queue.take_ticket();
    download_windows()[ticket] = DownloadWindow{win_download, loading};
    // std::thread copies its arguments, so a later change to install_settings() does not reach
    // this installation.
    queue.add_worker(std::thread(run_installation, ticket, launcher_store(), name, tag, install_settings()));
}

void cancel_installations() { install_queue().cancel_all(); }

bool installations_idle() { return install_queue().idle(); }

void join_installations() { install_queue().join_all(); }
