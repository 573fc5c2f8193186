#include <QApplication>
#include <QTimer>
#include <exception>
#include <optional>

#include "install/ui/download_window.h"
#include "install/ui/fetch_module.h"
#include "platform/console.h"
#include "platform/folder_lock.h"
#include "platform/parent_console.h"
#include "platform/user.h"
#include "shell/launcher_folder_start.h"
#include "shell/main_window.h"
#include "shell/second_start.h"
#include "shell/splash.h"
#include "shell/start_options.h"
#include "store/ui/launcher_store.h"
#include "toolkit/background_action.h"
#include "toolkit/background_look.h"
#include "toolkit/guarded.h"
#include "toolkit/program_values.h"
#include "toolkit/shutdown.h"

int main(int argc, char* argv[]) {
    // First of all, so that every line below reaches a console the program was started from.
    attach_parent_console();
    // Before QApplication exists, so --help and --version need no display.
    const StartChoice choice = follow_command_line(argc, argv);
    if (choice.exit_status) return *choice.exit_status;
    // Lock, then log, then the rest; a second launcher in this folder would share its temporary
    // files and its log: it stops at the lock, and brings the running one forward.
    FolderLock launcher_folder_lock;
    try {
        launcher_folder_lock = take_launcher_folder(choice.user_folder);
        log_line("Creation du prossesus root");
        prepare_launcher_folder(launcher_folder_lock, choice.user_folder);
    } catch (const FolderInUse& held) {
        return end_second_start(argc, argv, std::filesystem::current_path(), held);
    } catch (const std::exception& failure) {
        report_failure("start-up", failure.what());
        return 1;
    }
    QApplication application(argc, argv);
    // The program ends through fermer only, never because its last visible window went away.
    application.setQuitOnLastWindowClosed(false);
    // Releases come from the built-in release base, checked against the system's certificates.
    FetchModule installations(InstallSettings{.release_base = QUILLMERE_RELEASE_BASE, .download = {}});
    set_installations([&installations] { return installations.installations(); });
    set_fermer_step([&installations] { installations.cancel_all(); });
    try {
        create_root();
        // Without a lock (a read-only folder) no second start is refused, so none asks.
        if (launcher_folder_lock.held()) answer_second_starts(std::filesystem::current_path());
        win_loading = create_splash_window();
        var_launcher_path = std::filesystem::current_path();
        show_splash_image(win_loading, launcher_store().asset("loading.png"));
        username = login_name();
    } catch (const std::exception& failure) {
        report_failure("start-up", failure.what());
        delete root.data();
        return 1;
    }
    // A coarse timer (Qt's default for long intervals) may fire up to 5% early; the splash must
    // stay its full 5000 ms.
    QTimer::singleShot(5000, Qt::PreciseTimer, [] { run_guarded("start_win_menu", start_win_menu); });
    win_loading->show();
    const int status = application.exec();
    // A download aborts within about a second once fermer cancelled it; wait for it to end.
    installations.join_all();
    // fermer waits for a running copy; this only makes sure no thread outlives main.
    join_background_action();
    join_background_looks();
    return status;
}
