#include "toolkit/window_identity.h"

#include <QApplication>
#include <QDir>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <utility>

#include "toolkit/png_image.h"

namespace {

// The menu icon's files, decoded each time a window asks for its icon and not kept: a window hands
// the pixels to the window system when it is made, so holding them decoded for the rest of the
// run (a third of a MiB, most of it the 256-pixel size) would serve nothing.
class IconFiles : public QIconEngine {
  public:
    explicit IconFiles(QList<std::pair<QSize, QString>> files) : files_(std::move(files)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const auto* file = best_file(size);
        if (file == nullptr) return {};
        QPixmap pixmap = QPixmap::fromImage(read_png(file->second));
        if (pixmap.isNull() || pixmap.size() == actual_size(*file, size)) return pixmap;
        return pixmap.scaled(actual_size(*file, size), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const auto* file = best_file(size);
        return file == nullptr ? QSize() : actual_size(*file, size);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const auto& [size, file] : files_) sizes << size;
        return sizes;
    }

    QIconEngine* clone() const override { return new IconFiles(files_); }

    QString key() const override { return "quillmere-icon-files"; }

  private:
    // As Qt's own icons choose: the smallest file that covers the size asked for, else the largest.
    const std::pair<QSize, QString>* best_file(const QSize& size) const {
        const auto area = [](const QSize& side) { return qint64(side.width()) * side.height(); };
        const auto better = [&](const QSize& candidate, const QSize& best) {
            const bool covers = area(candidate) >= area(size);
            if (covers != (area(best) >= area(size))) return covers;
            return covers ? area(candidate) < area(best) : area(candidate) > area(best);
        };
        const std::pair<QSize, QString>* best = nullptr;
        for (const auto& file : files_) {
            if (best == nullptr || better(file.first, best->first)) best = &file;
        }
        return best;
    }

    // Never larger than the file's own size, nor than the size asked for.
    static QSize actual_size(const std::pair<QSize, QString>& file, const QSize& size) {
        return file.first.scaled(file.first.boundedTo(size), Qt::KeepAspectRatio);
    }

    QList<std::pair<QSize, QString>> files_;
};

}  // namespace

void set_window_identity() {
    // Fixed here rather than taken from the executable's name, which a link or a copy may change.
    QCoreApplication::setApplicationName(window_class);
    QGuiApplication::setDesktopFileName(desktop_entry_id);
    QApplication::setWindowIcon(launcher_icon());
}

QIcon launcher_icon() {
    // The build puts one file per size into the resources, as the desktops' icon theme lays them out.
    QList<std::pair<QSize, QString>> files;
    const QDir theme(":/icons/hicolor");
    for (const QString& size : theme.entryList(QDir::Dirs)) {
        const QString file = theme.filePath(size + "/apps/quillmere-launcher.png");
        files.append({png_size(file), file});
    }
    return QIcon(new IconFiles(std::move(files)));
}
