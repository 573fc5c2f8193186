#include "install/ui/download_window.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "install/installation_worker.h"
#include "install/ui/progress_poster.h"
#include "platform/console.h"
#include "platform/player_line.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/launcher_store.h"
#include "toolkit/close_hook.h"
#include "toolkit/guarded.h"
#include "toolkit/look.h"
#include "toolkit/one_line_label.h"
#include "toolkit/placement.h"
#include "toolkit/shutdown.h"
#include "toolkit/status_line.h"
#include "toolkit/ui_thread.h"
#include "toolkit/widgets.h"
#include "toolkit/wrapped_line_label.h"

#ifndef QUILLMERE_LINKED_FETCH
// Linked into a program that holds the fetch code (a test's); the launcher loads it instead.
[[gnu::weak]] const FetchTable& linked_fetch_table();
#endif

namespace {

std::function<Installations()> installations_source;
ProgressClock download_clock;

constexpr const char* download_window_name = "win_download";

// One installation's window, touched on the UI thread only; the worker merely carries it into
// the changes it posts, which find it gone once the user closed it.
struct DownloadWindow {
    QPointer<QWidget> win_download;
    QPointer<QProgressBar> loading;
    QPointer<WrappedLineLabel> failure;  // hidden until the installation failed
    QPointer<OneLineLabel> details;      // under the bar
    QPointer<QPushButton> retry;         // hidden until the installation failed
    QPointer<OneLineLabel> reused;       // under the title; hidden while nothing was reused
};

// The bar counts only the bytes fetched: the line tells where the others came from.
void show_reused(const DownloadWindow& window, std::uint64_t bytes) {
    if (!window.reused) return;
    window.reused->set_line(bytes > 0 ? QString::fromStdString(reused_text(bytes)) : QString());
    window.reused->setVisible(bytes > 0);
}

void show_details(const DownloadWindow& window, const std::string& line) {
    if (window.details) window.details->set_line(QString::fromStdString(line));
}

void show_progress(const DownloadWindow& window, const ProgressView& view) {
    if (!window.win_download || !window.loading) return;
    if (view.busy) {
        window.loading->setRange(0, 0);
    } else {
        window.loading->setRange(0, 100);
        window.loading->setValue(view.bar);
    }
    window.win_download->setWindowTitle(QString::fromStdString(view.title));
}

// A window that stopped at its last progress would look like a transfer still going on: it says
// that it failed and why, and stays until the player closes it or tries again. The status line
// says it too.
void show_failed(const DownloadWindow& window, const std::string& player_line) {
    show_failure(player_line);
    if (!window.win_download || !window.loading || !window.failure) return;
    window.win_download->setWindowTitle(download_failed_title);
    // A busy bar moves for ever: it stops, empty. A determinate one keeps its last value.
    if (window.loading->maximum() == 0) {
        window.loading->setRange(0, 100);
        window.loading->setValue(0);
    }
    window.failure->set_line(QString::fromStdString(player_line));
    window.failure->show();
    show_reused(window, 0);
    // "connexion au serveur" or the last figures would tell of a transfer still going on.
    if (window.details) window.details->set_line({});
    if (window.retry) window.retry->show();
}

// The window of a later installation opens a step down and to the right of any download window
// already in that place, so that the one that waits does not hide the one that runs.
void move_off_open_download_windows(QWidget* window) {
    constexpr int step = 30;
    constexpr int most_steps = 8;
    const QPoint centred = window->pos();
    const auto taken = [window](const QPoint& place) {
        for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other != window && other->objectName() == download_window_name && other->isVisible() &&
                other->pos() == place) {
                return true;
            }
        }
        return false;
    };
    for (int steps = 0; steps < most_steps; ++steps) {
        const QPoint place = centred + QPoint(steps * step, steps * step);
        if (!taken(place)) {
            window->move(place);
            return;
        }
    }
}

DownloadWindow open_download_window() {
    QWidget* win_download = new_fixed_window("Chargement 0%", 500, 100);
    win_download->setObjectName(download_window_name);
    move_off_open_download_windows(win_download);
    auto* failure = new WrappedLineLabel(win_download);
    failure->setObjectName("download_failure");
    place_relative(failure, 0.5, 0.3, 0.96);
    failure->hide();
    auto* loading = new QProgressBar(win_download);
    loading->setOrientation(Qt::Horizontal);
    loading->setRange(0, 100);
    loading->setValue(0);
    loading->setTextVisible(false);
    loading->setFixedWidth(300);
    stack_bottom(loading, 20);
    auto* details = new OneLineLabel(win_download);
    details->setObjectName("download_details");
    details->setFont(system_font(8));
    details->setAlignment(Qt::AlignCenter);
    details->setAccessibleName("Progression du téléchargement");
    place_relative(details, 0.5, 0.9, 0.96);
    auto* retry = new QPushButton("Réessayer", win_download);
    retry->setObjectName("download_retry");
    retry->setAccessibleName("Réessayer l'installation");
    // Beside the bar, in the room the 300 px bar leaves on its right.
    place_relative(retry, 0.9, 0.7);
    retry->hide();
    auto* reused = new OneLineLabel(win_download);
    reused->setObjectName("download_reused");
    reused->setFont(system_font(8));
    reused->setAlignment(Qt::AlignCenter);
    place_relative(reused, 0.5, 0.2, 0.96);
    reused->hide();
    hook_close_button(win_download, fermer);
    win_download->show();
    return {win_download, loading, failure, details, retry, reused};
}

std::string starting_line(const std::string& name) { return "« " + name + " » : connexion au serveur"; }

std::string waiting_line(const std::string& name) {
    return "En attente : « " + name + " » commencera après l'installation en cours";
}

// Runs the installation of `tag` as `name` in `window`, which shows its progress and its end.
void install_in(const std::shared_ptr<const DownloadWindow>& window, const std::string& name, const std::string& tag) {
    Installations installations;
    try {
        installations = installations_source();
    } catch (const std::exception& failure) {
        report_failure(installation_action, failure.what());
        show_failed(*window, player_line(installation_action, failure, launcher_store().launcher_folder));
        return;
    }
    show_details(*window, installations.idle() ? starting_line(name) : waiting_line(name));
    const ProgressClock clock = download_clock ? download_clock : [] { return std::chrono::steady_clock::now(); };
    const auto poster = std::make_shared<ProgressPoster>(
        [window](const ProgressPoster::Change& change) {
            if (!change.details.empty()) show_details(*window, change.details);
            show_progress(*window, change.view);
        },
        name, clock);
    InstallEvents events;
    events.started = [window, name] {
        post_to_ui_thread([window, name] { show_details(*window, starting_line(name)); });
    };
    events.progress = [poster](std::uint64_t received, std::uint64_t expected) { poster->update(received, expected); };
    events.reused = [window](std::uint64_t bytes) {
        post_to_ui_thread([window, bytes] { show_reused(*window, bytes); });
    };
    events.installed = [poster, window, name] {
        poster->flush();
        post_to_ui_thread([window, name] {
            run_guarded(installation_action, [&name] {
                update_version_list();
                show_success("Version \"" + name + "\" installée");
            });
            // The version is in place even when the refresh failed: nothing is in progress any more.
            delete window->win_download.data();
        });
    };
    // Flushed first, so no progress held back reaches the window after it said it failed.
    events.failed = [poster, window](const std::string&, const std::string& player_line) {
        poster->flush();
        post_to_ui_thread([window, player_line] { show_failed(*window, player_line); });
    };
    installations.start(launcher_store(), name, tag, std::move(events), [poster] { poster->flush(); });
}

// The failed window back as it opened, for the same installation again.
void try_again(const std::shared_ptr<const DownloadWindow>& window, const std::string& name, const std::string& tag) {
    if (!window->win_download || !window->loading || !window->failure || !window->retry) return;
    const ProgressView opened = initial_progress_view();
    show_progress(*window, opened);
    window->failure->hide();
    window->failure->set_line("");
    window->retry->hide();
    install_in(window, name, tag);
}

}  // namespace

void set_installations(std::function<Installations()> source) { installations_source = std::move(source); }

FetchAccess fetch_access() {
    if (installations_source) {
        const Installations installations = installations_source();
        return {installations.table, installations.table->settings(*installations.worker)};
    }
#ifdef QUILLMERE_LINKED_FETCH
    return {&linked_fetch_table(), {}};
#else
    return {&linked_fetch_table != nullptr ? &linked_fetch_table() : nullptr, {}};
#endif
}

void set_download_clock(ProgressClock clock) { download_clock = std::move(clock); }

void start_win_download(const std::string& name, const std::string& tag) {
    if (!installations_source) throw std::logic_error("no installations were set at start-up");
    const auto window = std::make_shared<const DownloadWindow>(open_download_window());
    on_click(window->retry, "retry_download", [window, name, tag] { try_again(window, name, tag); });
    install_in(window, name, tag);
}
