// The control of the start-up bench: a Qt Widgets program with nothing of the launcher's own,
// shown the launcher's way (a 400 × 200 window, 5000 ms later an 800 × 500 one), so that what the
// bench measures beyond it is the launcher's own start-up.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget splash;
    splash.setFixedSize(400, 200);
    QLabel text("Bare", &splash);
    splash.show();
    QWidget window;
    window.setWindowTitle("Bare Qt Widgets window");
    window.setFixedSize(800, 500);
    QTimer::singleShot(5000, Qt::PreciseTimer, [&] {
        splash.hide();
        window.show();
    });
    return QApplication::exec();
}
