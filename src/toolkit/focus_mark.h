#pragma once

#include <QWidget>

// Draws a ring around the widget of `window` that has the keyboard focus, in focus_mark_colour,
// which shows on the main window's black and on the dialogs' grey alike; the styles' own marks
// are faint or missing on painted widgets. The ring lies just outside the widget, over the
// window, and changes no widget's place, size or look. It follows the focus from then on.
void mark_focus_in(QWidget* window);
