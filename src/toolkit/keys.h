#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <initializer_list>

// The keys the windows answer, as a player expects of any desktop program.

// In `dialog`, wherever its focus is, Enter (either key) presses `button`, the dialog's own
// action, and Escape closes the dialog as its close button does.
void add_dialog_keys(QWidget* dialog, QAbstractButton* button);

// Enter presses `button` while it has the focus, as Space does.
void press_on_enter(QAbstractButton* button);

// Tab moves through `widgets` in this order (Shift+Tab back), the order they show on screen.
void set_tab_order(std::initializer_list<QWidget*> widgets);

// Ctrl+Z (the platform's undo keys) anywhere in `window` runs `undo` while `wanted()` says so, also
// from a text field, whose own undo of typing the keys do otherwise.
void add_undo_key(QWidget* window, std::function<bool()> wanted, std::function<void()> undo);
