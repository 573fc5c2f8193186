#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>

// The splash window: 400 × 200 at the centre of the screen, black, without decorations, and
// closed only by the main window replacing it.
QWidget* create_splash_window();

// Loads the PNG, keeps every fourth pixel in each direction, and shows the result at the top of
// the splash, centred. Throws LauncherError when the file is missing or not a readable image.
void show_splash_image(QWidget* splash, const std::filesystem::path& png);

// The image made of every fourth pixel of each row and column of `image`, from the first.
QImage keep_every_fourth_pixel(const QImage& image);
