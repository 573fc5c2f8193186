/*
 * Holds the values the whole program shares and, in create_root, makes the hidden parent widget
 * and reads the screen size. Qt allows widgets only once a QApplication exists, so create_root
 * must come after it.
 */
#include "toolkit/program_values.h"

#include <QGuiApplication>
#include <QScreen>

#include "toolkit/ui_thread.h"
#include "toolkit/window_identity.h"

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
    set_window_identity();
    root = new QWidget();
    root->setWindowTitle("Quillmere Launcher");
    root->hide();
    const QScreen* screen = root->screen() != nullptr ? root->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, both sizes stay 0.
    const QSize size = screen != nullptr ? screen->size() : QSize(0, 0);
    screen_width = size.width();
    screen_height = size.height();
}
