#include "install/ui/download_window.h"

#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "install/installation_worker.h"
#include "install/ui/progress_poster.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/launcher_store.h"
#include "toolkit/close_hook.h"
#include "toolkit/guarded.h"
#include "toolkit/placement.h"
#include "toolkit/shutdown.h"
#include "toolkit/status_line.h"
#include "toolkit/ui_thread.h"
#include "toolkit/widgets.h"
#include "toolkit/wrapped_line_label.h"

namespace {

InstallationWorker* installation_worker = nullptr;

// One installation's window, touched on the UI thread only; the worker merely carries it into
// the changes it posts, which find it gone once the user closed it.
struct DownloadWindow {
    QPointer<QWidget> win_download;
    QPointer<QProgressBar> loading;
    QPointer<WrappedLineLabel> failure;  // hidden until the installation failed
};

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
// that it failed and why, and stays until the player closes it. The status line says it too.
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
}

DownloadWindow open_download_window() {
    QWidget* win_download = new_fixed_window("Chargement 0%", 500, 100);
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
    hook_close_button(win_download, fermer);
    win_download->show();
    return {win_download, loading, failure};
}

}  // namespace

void set_installation_worker(InstallationWorker* installations) { installation_worker = installations; }

void start_win_download(const std::string& name, const std::string& tag) {
    if (installation_worker == nullptr) throw std::logic_error("no installation worker was set at start-up");
    const auto window = std::make_shared<const DownloadWindow>(open_download_window());
    const auto poster =
        std::make_shared<ProgressPoster>([window](const ProgressView& view) { show_progress(*window, view); });
    InstallEvents events;
    events.progress = [poster](std::uint64_t received, std::uint64_t expected) { poster->update(received, expected); };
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
    installation_worker->start(launcher_store(), name, tag, std::move(events), [poster] { poster->flush(); });
}
