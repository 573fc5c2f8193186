#pragma once

#include <QWidget>

// How every window lays out its widgets, without Qt's layouts: a window centred on the screen,
// widgets placed at a fraction of their parent's size, and widgets stacked from the top or the
// bottom of what their stacked siblings left. The placements follow the parent when it is resized.

// Sizes `window` to width × height and puts it at the centre of the screen read at start-up.
void place_centred(QWidget* window, int width, int height);

// Puts the centre of `widget` at (relative_x, relative_y) of its parent's size; a relative width
// or height of 0 keeps the widget's natural size in that direction.
void place_relative(QWidget* widget, double relative_x, double relative_y, double relative_width = 0,
                    double relative_height = 0);

// Stacks `widget` at the top (or the bottom) of the space its earlier stacked siblings left,
// centred horizontally at its natural size, with the padding around it.
void stack_top(QWidget* widget, int padding_y = 0, int padding_x = 0);
void stack_bottom(QWidget* widget, int padding_y = 0, int padding_x = 0);

// The size a placement gives `widget` where no relative size is asked for: its size hint, within
// its minimum and maximum sizes.
QSize natural_size(const QWidget* widget);
