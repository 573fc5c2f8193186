#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <filesystem>

#include "shell/main_window.h"
#include "support/windows.h"
#include "toolkit/program_values.h"

// Sets the program-wide values as start-up would for `launcher_folder` and builds the main
// window at once (without the splash wait). For window tests on the offscreen platform.
inline void open_launcher(const std::filesystem::path& launcher_folder, const std::string& login = "player") {
    var_launcher_path = launcher_folder;
    username = login;
    create_root();
    start_win_menu();
}

// Destroys every window, as the end of the program would, without stopping an event loop.
inline void close_launcher() {
    delete root.data();
    QCoreApplication::processEvents();
}
