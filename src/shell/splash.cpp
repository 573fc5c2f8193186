/*
 * Builds the undecorated splash window and fills it with a PNG reduced to about a quarter of its
 * width and height; the window comes first, because the label showing the image is its child.
 */
#include "shell/splash.h"

#include <QLabel>
#include <QPixmap>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "toolkit/close_hook.h"
#include "toolkit/look.h"
#include "toolkit/placement.h"
#include "toolkit/png_image.h"
#include "toolkit/program_values.h"
#include "toolkit/widgets.h"

QWidget* create_splash_window() {
    QWidget* splash = new_fixed_window("load", 400, 200, Qt::FramelessWindowHint);
    paint(splash, "", "black");
    hook_close_button(splash, {});
    return splash;
}

QImage keep_every_fourth_pixel(const QImage& image) {
    // The row casts below read each pixel as one 32-bit QRgb, which holds only after this
    // conversion.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Adding 3 before dividing rounds up, so a partial last group still gives a pixel: a width of
    // 10 gives 3, taken from columns 0, 4 and 8.
    QImage reduced((source.width() + 3) / 4, (source.height() + 3) / 4, QImage::Format_ARGB32);
    for (int y = 0; y < reduced.height(); ++y) {
        const auto* source_row = reinterpret_cast<const QRgb*>(source.constScanLine(y * 4));
        auto* row = reinterpret_cast<QRgb*>(reduced.scanLine(y));
        for (int x = 0; x < reduced.width(); ++x) row[x] = source_row[x * 4];
    }
    return reduced;
}

void show_splash_image(QWidget* splash, const std::filesystem::path& png) {
    const QImage image = read_png(QString::fromStdString(path_text(png)));
    if (image.isNull()) {
        throw LauncherError("load splash image", png, "missing or not a readable PNG file");
    }
    auto* label = new QLabel(splash);
    label->setPixmap(QPixmap::fromImage(keep_every_fourth_pixel(image)));
    stack_top(label);
}
