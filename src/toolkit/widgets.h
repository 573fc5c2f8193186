#pragma once

#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <string>

// Widgets every window builds the same way.

// A new top-level window owned by `root`.
QWidget* new_child_window(Qt::WindowFlags extra_flags = {});

// A new window of `root` titled `title`, width × height at the centre of the screen, which the
// user cannot resize.
QWidget* new_fixed_window(const char* title, int width, int height, Qt::WindowFlags extra_flags = {});

// A one-line text field with room for twenty characters of `font`, so that the texts the
// dialogs pre-fill show whole. Its text is selected, so that what the user types replaces it.
QLineEdit* new_text_field(QWidget* parent, const QString& text, const QFont& font);

// An editable drop-down whose text is exactly what the user typed or the entry picked: it does
// not complete (Qt's default would turn "Jeu" typed with "Jeu 2" listed first into "Jeu 2", and
// the action would act on that), and a typed text is never added to its entries.
QComboBox* new_editable_drop_down(QWidget* parent);

// Gives `widget` the name a screen reader says for it, and the description it reads on request; a
// null `name` keeps the one the widget's visible text gives. The visible text stays as it is.
void describe_for_screen_readers(QWidget* widget, const char* name, const char* description);

// The same for an editable drop-down: `list_name` for the drop-down, `text_name` for its text
// field, which has the keyboard focus for it, so that the two are told apart.
void describe_for_screen_readers(QComboBox* drop_down, const char* list_name, const char* text_name,
                                 const char* description);

// The text the user sees in a drop-down (picked or typed); empty once the drop-down is gone.
std::string current_text(const QComboBox* drop_down);
