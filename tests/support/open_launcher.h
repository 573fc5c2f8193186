#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QWidget>
#include <filesystem>

#include "shell/main_window.h"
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

// The button labelled `text` among the descendants of `parent`, or nullptr.
inline QAbstractButton* find_button(QWidget* parent, const QString& text) {
    if (parent == nullptr) return nullptr;
    for (QAbstractButton* button : parent->findChildren<QAbstractButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// The top-level window titled `title` that is still open, or nullptr.
inline QWidget* find_window(const QString& title) {
    if (root == nullptr) return nullptr;
    for (QWidget* window : root->findChildren<QWidget*>()) {
        if (window->isWindow() && window->windowTitle() == title && window->isVisible()) return window;
    }
    return nullptr;
}
