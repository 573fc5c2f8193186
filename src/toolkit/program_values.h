#pragma once

#include <QComboBox>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <string>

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

// Gives the windows their identity (window_identity.h), creates `root`, hides it, and reads the
// screen size from it.
void create_root();
