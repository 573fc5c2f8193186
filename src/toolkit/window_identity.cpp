#include "toolkit/window_identity.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include "toolkit/png_image.h"

void set_window_identity() {
    // Fixed here rather than taken from the executable's name, which a link or a copy may change.
    QCoreApplication::setApplicationName(window_class);
    QGuiApplication::setDesktopFileName(desktop_entry_id);
    QApplication::setWindowIcon(launcher_icon());
}

QIcon launcher_icon() {
    // The build puts one file per size into the resources, as the desktops' icon theme lays them out.
    QIcon icon;
    const QDir theme(":/icons/hicolor");
    for (const QString& size : theme.entryList(QDir::Dirs))
        icon.addPixmap(QPixmap::fromImage(read_png(theme.filePath(size + "/apps/quillmere-launcher.png"))));
    return icon;
}
