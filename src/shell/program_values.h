#pragma once

#include <QComboBox>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <string>

#include "store/layout.h"

// The few values fixed at start-up and the two drop-downs, read by every action for the rest of
// the run. Widgets are held by QPointer: once `fermer` destroyed `root`, they read as null.

extern QPointer<QWidget> root;  // hidden; every window is its child
extern int screen_width;
extern int screen_height;
extern std::filesystem::path var_launcher_path;
extern std::string username;

extern QPointer<QWidget> win_loading;
extern QPointer<QWidget> win_menu;
extern QPointer<QComboBox> widjet_winmenu_versionslist;
extern QPointer<QComboBox> widjet_winmenu_saveslist;

// Creates `root`, hides it, and reads the screen size from it.
void create_root();

// The launcher's store in `var_launcher_path`, and the game data folder of `username`.
StoreLayout launcher_store();
std::filesystem::path save_appdata_local();

// A new top-level window owned by `root`.
QWidget* new_child_window(Qt::WindowFlags extra_flags = {});

// The text the user sees in a drop-down (picked or typed); empty once the drop-down is gone.
std::string current_text(const QComboBox* drop_down);
