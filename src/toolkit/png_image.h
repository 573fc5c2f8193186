#pragma once

#include <QImage>
#include <QString>

// Reads the PNG image `file` with Qt's own decoder; a null image when it cannot. Left to guess a
// file's format, Qt would load every image plugin it has to ask each whether the file is theirs.
QImage read_png(const QString& file);

// The size the PNG image `file` says it has, read from its header without decoding it; an invalid
// size when it cannot be read.
QSize png_size(const QString& file);
