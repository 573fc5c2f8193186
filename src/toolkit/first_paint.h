#pragma once

#include <QWidget>
#include <functional>

// Calls `step` once, on the UI thread, after `window` has been painted for the first time and
// the event that painted it has ended: the window is on the screen, and whatever its painting
// used and dropped is free.
void after_first_paint(QWidget* window, std::function<void()> step);
