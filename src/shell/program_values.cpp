/*
 * Defines the shared widgets and values, with the helpers that read them. create_root has to run
 * before new_child_window, which makes each window a child of root, so that deleting root deletes
 * the windows too.
 */
#include "shell/program_values.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/user.h"
#include "shell/ui_thread.h"

QPointer<QWidget> root;
int screen_width = 0;
int screen_height = 0;
std::filesystem::path var_launcher_path;
std::string username;

QPointer<QWidget> win_loading;
QPointer<QWidget> win_menu;
QPointer<QComboBox> widjet_winmenu_versionslist;
QPointer<QComboBox> widjet_winmenu_saveslist;

void create_root() {
    create_ui_thread_mailbox();
    root = new QWidget();
    root->setWindowTitle("Quillmere Launcher");
    root->hide();
    // With no screen at all, both sizes become 0 instead of a null screen being read.
    const QScreen* screen = root->screen() != nullptr ? root->screen() : QGuiApplication::primaryScreen();
    const QSize size = screen != nullptr ? screen->size() : QSize(0, 0);
    screen_width = size.width();
    screen_height = size.height();
}

StoreLayout launcher_store() { return StoreLayout{var_launcher_path}; }

std::filesystem::path save_appdata_local() { return game_data_folder(username); }

QWidget* new_child_window(Qt::WindowFlags extra_flags) {
    auto* window = new QWidget(root, Qt::Window | extra_flags);
    // Closing then only hides the window; the object lives until it or root is deleted.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    return window;
}

std::string current_text(const QComboBox* drop_down) {
    return drop_down != nullptr ? drop_down->currentText().toStdString() : std::string();
}
