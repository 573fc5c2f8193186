// Draws the launcher's splash image, its icons (the desktops' sizes and the Windows icon) and
// synthesises its two sound cues, so the repository holds no binary assets of unknown origin.
// Usage: quillmere-make-assets OUTPUT_FOLDER
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Drawn four times larger than the splash shows it: the splash keeps every fourth pixel, so
// every stroke here is many pixels wide and survives the reduction.
QImage draw_splash() {
    QImage image(1600, 800, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QRadialGradient glow(800, 330, 700);
    glow.setColorAt(0, QColor(70, 40, 0));
    glow.setColorAt(1, Qt::black);
    painter.fillRect(image.rect(), glow);

    QPainterPath quill;
    quill.moveTo(180, 640);
    quill.cubicTo(260, 420, 420, 200, 660, 90);
    quill.cubicTo(520, 260, 400, 460, 180, 640);
    painter.fillPath(quill, QColor(255, 255, 255, 60));

    QFont title("DejaVu Sans", 10, QFont::Bold);
    title.setPixelSize(230);
    painter.setFont(title);
    QLinearGradient gold(0, 180, 0, 430);
    gold.setColorAt(0, QColor(0xff, 0xdd, 0x55));
    gold.setColorAt(1, QColor(0xff, 0xbb, 0x00));
    painter.setPen(QPen(QBrush(gold), 1));
    painter.drawText(QRect(0, 150, 1600, 300), Qt::AlignCenter, "QUILLMERE");

    QFont subtitle("DejaVu Sans", 10, QFont::Bold);
    subtitle.setPixelSize(96);
    subtitle.setLetterSpacing(QFont::AbsoluteSpacing, 24);
    painter.setFont(subtitle);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 470, 1600, 140), Qt::AlignCenter, "LAUNCHER");

    painter.fillRect(QRect(400, 650, 800, 16), QColor(0xff, 0xbb, 0x00));
    return image;
}

// The art of the desktop and window icon, drawn on a 256-unit square: the splash's gold quill on
// a dark rounded tile, readable down to the 48-pixel size menus show it at.
void paint_icon_art(QPainter& painter) {
    QRadialGradient glow(128, 110, 170);
    glow.setColorAt(0, QColor(90, 52, 0));
    glow.setColorAt(1, QColor(12, 8, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    QLinearGradient gold(0, 30, 0, 230);
    gold.setColorAt(0, QColor(0xff, 0xdd, 0x55));
    gold.setColorAt(1, QColor(0xff, 0xbb, 0x00));
    QPainterPath quill;
    quill.moveTo(62, 214);
    quill.cubicTo(84, 150, 130, 78, 206, 40);
    quill.cubicTo(176, 104, 130, 164, 62, 214);
    painter.fillPath(quill, QBrush(gold));
    painter.setPen(QPen(QColor(40, 24, 0), 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(70, 204), QPointF(170, 92));

    painter.fillRect(QRectF(56, 216, 144, 10), QColor(0xff, 0xbb, 0x00));
}

// The icon, `size` × `size` pixels, drawn from its art at that size rather than scaled from a
// larger picture, so small sizes stay sharp. Every icon file (the desktop's sizes, the window's,
// an .ico) comes from here.
QImage draw_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);
    paint_icon_art(painter);
    return image;
}

// The sizes of the freedesktop "hicolor" icon theme that desktops look for; the window icon is
// built from the same files (tools/CMakeLists.txt lists them too).
constexpr int hicolor_icon_sizes[] = {16, 32, 48, 64, 128, 256};

// Writes the icon at each size into "<folder>/icons/hicolor/<N>x<N>/apps/quillmere-launcher.png".
bool write_hicolor_icons(const std::string& folder) {
    bool written = true;
    for (const int size : hicolor_icon_sizes) {
        const std::string side = std::to_string(size);
        const QString apps = QString::fromStdString(folder + "/icons/hicolor/" + side + "x" + side + "/apps");
        written = QDir().mkpath(apps) && draw_icon(size).save(apps + "/quillmere-launcher.png", "PNG") && written;
    }
    return written;
}

// The program's Windows icon: the desktop icon at the sizes Windows shows (lists and title bars,
// the taskbar, Explorer's views), 32-bit with alpha, each size drawn for itself by Windows.
constexpr int windows_icon_sizes[] = {16, 24, 32, 48, 256};

void put_le(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One image of an .ico file: PNG for 256 pixels, as Windows expects it there; below, a 32-bit
// bitmap (its rows bottom up, twice its height for the empty AND mask), which every reader of
// icons takes.
QByteArray ico_image(const QImage& icon) {
    if (icon.width() >= 256) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.save(&buffer, "PNG");
        return png;
    }
    const QImage pixels = icon.convertToFormat(QImage::Format_ARGB32);
    const int size = pixels.width();
    const int mask_row = ((size + 31) / 32) * 4;
    QByteArray bitmap;
    put_le(bitmap, 40, 4);  // BITMAPINFOHEADER
    put_le(bitmap, static_cast<std::uint32_t>(size), 4);
    put_le(bitmap, static_cast<std::uint32_t>(2 * size), 4);
    put_le(bitmap, 1, 2);   // planes
    put_le(bitmap, 32, 2);  // bits per pixel
    put_le(bitmap, 0, 4);   // uncompressed
    put_le(bitmap, static_cast<std::uint32_t>(size * size * 4 + size * mask_row), 4);
    for (int unused = 0; unused < 4; ++unused) put_le(bitmap, 0, 4);
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            bitmap.append(static_cast<char>(qBlue(row[x])));
            bitmap.append(static_cast<char>(qGreen(row[x])));
            bitmap.append(static_cast<char>(qRed(row[x])));
            bitmap.append(static_cast<char>(qAlpha(row[x])));
        }
    }
    bitmap.append(QByteArray(size * mask_row, '\0'));
    return bitmap;
}

// An .ico file: its header, one directory entry per image, then the images.
bool write_windows_icon(const std::string& path) {
    std::vector<QByteArray> images;
    for (int size : windows_icon_sizes) images.push_back(ico_image(draw_icon(size)));
    QByteArray file;
    put_le(file, 0, 2);
    put_le(file, 1, 2);  // an icon, not a cursor
    put_le(file, static_cast<std::uint32_t>(images.size()), 2);
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = windows_icon_sizes[i];
        put_le(file, size >= 256 ? 0 : static_cast<std::uint32_t>(size), 1);  // 0 stands for 256
        put_le(file, size >= 256 ? 0 : static_cast<std::uint32_t>(size), 1);
        put_le(file, 0, 2);   // no palette, reserved
        put_le(file, 1, 2);   // planes
        put_le(file, 32, 2);  // bits per pixel
        put_le(file, static_cast<std::uint32_t>(images[i].size()), 4);
        put_le(file, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const QByteArray& image : images) file.append(image);
    std::ofstream out(path, std::ios::binary);
    out.write(file.constData(), file.size());
    return static_cast<bool>(out);
}

struct Note {
    double frequency;
    double start_seconds;
    double length_seconds;
};

// 16-bit mono PCM at 44.1 kHz: each note a sine with a soft attack and an exponential decay.
std::vector<std::int16_t> synthesise(const std::vector<Note>& notes, double total_seconds) {
    constexpr int rate = 44100;
    std::vector<double> mix(static_cast<std::size_t>(total_seconds * rate), 0.0);
    for (const Note& note : notes) {
        const auto first = static_cast<std::size_t>(note.start_seconds * rate);
        const auto count = static_cast<std::size_t>(note.length_seconds * rate);
        for (std::size_t i = 0; i < count && first + i < mix.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double envelope = std::min(1.0, t / 0.005) * std::exp(-t * 6.0 / note.length_seconds);
            const double tone = std::sin(2 * std::numbers::pi * note.frequency * t) +
                                0.3 * std::sin(4 * std::numbers::pi * note.frequency * t);
            mix[first + i] += 0.35 * envelope * tone;
        }
    }
    std::vector<std::int16_t> samples;
    for (double value : mix) samples.push_back(static_cast<std::int16_t>(std::clamp(value, -1.0, 1.0) * 32000));
    return samples;
}

void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool write_wav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put_le(out, 36 + data_size, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);          // PCM
    put_le(out, 1, 2);          // mono
    put_le(out, 44100, 4);      // sample rate
    put_le(out, 44100 * 2, 4);  // byte rate
    put_le(out, 2, 2);          // block align
    put_le(out, 16, 2);         // bits per sample
    out.write("data", 4);
    put_le(out, data_size, 4);
    for (std::int16_t sample : samples) put_le(out, static_cast<std::uint16_t>(sample), 2);
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const std::string folder = argv[1];
    bool written = draw_splash().save(QString::fromStdString(folder + "/loading.png"), "PNG");
    written = write_hicolor_icons(folder) && written;
    written = write_windows_icon(folder + "/quillmere-launcher.ico") && written;
    written = write_wav(folder + "/new.wav", synthesise({{880, 0, 0.18}, {1320, 0.09, 0.25}}, 0.4)) && written;
    written = write_wav(folder + "/start.wav",
                        synthesise({{523.25, 0, 0.3}, {659.25, 0.12, 0.3}, {783.99, 0.24, 0.3}, {1046.5, 0.36, 0.5}},
                                   0.95)) &&
              written;
    if (!written) {
        std::fprintf(stderr, "quillmere-make-assets: could not write the assets into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
