/*
 * Reads a PNG's pixels or only its size, each call through a fresh reader fixed to PNG.
 */
#include "toolkit/png_image.h"

#include <QImageReader>

QImage read_png(const QString& file) {
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QSize png_size(const QString& file) {
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.size();
}
