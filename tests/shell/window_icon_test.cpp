#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QtTest>

#include "toolkit/png_image.h"
#include "toolkit/window_identity.h"

namespace {

// The icon as Qt's own engine makes it from the same files, each decoded and kept: what the
// windows carried before their icon was decoded on demand.
QIcon icon_of_kept_pixmaps() {
    QIcon icon;
    const QDir theme(":/icons/hicolor");
    for (const QString& size : theme.entryList(QDir::Dirs))
        icon.addPixmap(QPixmap::fromImage(read_png(theme.filePath(size + "/apps/quillmere-launcher.png"))));
    return icon;
}

}  // namespace

class WindowIconTest : public QObject {
    Q_OBJECT

  private slots:
    void each_size_asked_for_gives_the_pixels_of_qts_own_icon_data() {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("expected_side");
        QTest::newRow("smallest file") << 16 << 16;
        QTest::newRow("below the smallest") << 10 << 10;
        QTest::newRow("between 16 and 32, from 32") << 24 << 24;
        QTest::newRow("a file's own size") << 48 << 48;
        QTest::newRow("between 128 and 256, from 256") << 200 << 200;
        QTest::newRow("largest file") << 256 << 256;
        QTest::newRow("beyond the largest: never enlarged") << 512 << 256;
    }
    // Every size a window system may ask for, the files' own and those between and beyond them,
    // gives the pixels Qt's own icon of the same files gives.
    void each_size_asked_for_gives_the_pixels_of_qts_own_icon() {
        QFETCH(int, side);
        QFETCH(int, expected_side);
        const QPixmap ours = launcher_icon().pixmap(QSize(side, side));
        QCOMPARE(ours.size(), QSize(expected_side, expected_side));
        QCOMPARE(launcher_icon().actualSize(QSize(side, side)), ours.size());
        QCOMPARE(ours.toImage(), icon_of_kept_pixmaps().pixmap(QSize(side, side)).toImage());
    }

    void the_icon_offers_the_sizes_of_its_files() {
        QCOMPARE(launcher_icon().availableSizes(), icon_of_kept_pixmaps().availableSizes());
        QVERIFY(!launcher_icon().isNull());
    }
};

QTEST_MAIN(WindowIconTest)
#include "window_icon_test.moc"
