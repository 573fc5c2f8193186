#include "shell/second_start.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QWidget>

#include "platform/console.h"
#include "platform/launcher_socket.h"
#include "shell/second_start_protocol.h"
#include "toolkit/program_values.h"

namespace {

void bring_forward(QWidget* window) {
    if (window == nullptr) return;
    window->show();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

}  // namespace

QByteArray answer_to(const QByteArray& line) {
    if (line != request_line) return {};
    bring_forward(win_menu != nullptr ? win_menu.data() : win_loading.data());
    return answer_line;
}

void report_no_listening(const QString& address, const QString& reason) {
    report_failure("answer_second_starts", "listen on \"" + address.toStdString() + "\": " + reason.toStdString() +
                                               "; a second start in this folder will end with a report");
}

QString launcher_socket_address(const std::filesystem::path& launcher_folder) {
    const QString name = QString::fromStdString(launcher_socket_name(launcher_folder));
    if (!local_socket_is_a_file) return name;
    // Qt makes this folder private to the user ($XDG_RUNTIME_DIR, or one of its own in /tmp), so
    // no other user can answer in the launcher's place or knock at its door.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + "/" + name;
}

int end_second_start(int& argc, char* argv[], const std::filesystem::path& launcher_folder, const FolderInUse& held) {
    // The socket needs an application's event dispatcher, not a display.
    const QCoreApplication application(argc, argv);
    if (bring_first_launcher_forward(launcher_folder)) {
        log_line("Quillmere Launcher tourne déjà dans ce dossier : sa fenêtre passe au premier plan");
        return 0;
    }
    report_failure("start-up", held.what());
    return 1;
}
