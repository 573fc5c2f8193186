/*
 * Checks that after_first_paint runs its step a single time, after the window and its child have
 * painted, and drops the step if the window is destroyed unpainted.
 */
#include <QPainter>
#include <QWidget>
#include <QtTest>

#include "toolkit/first_paint.h"

namespace {

class CountedPaints : public QWidget {
  public:
    using QWidget::QWidget;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::black);
    }
};

}  // namespace

class FirstPaintTest : public QObject {
    Q_OBJECT

  private slots:
    void the_step_runs_once_after_the_window_and_its_children_are_painted() {
        QWidget window;
        window.resize(200, 100);
        // The window is its parent and deletes it, so there is no delete here.
        auto* child = new CountedPaints(&window);
        child->setGeometry(10, 10, 50, 50);
        int steps = 0;
        int child_paints_at_step = 0;
        bool painting_at_step = true;
        after_first_paint(&window, [&] {
            ++steps;
            child_paints_at_step = child->paints;
            // Read inside the step, since only there can it show whether a paint is still under
            // way.
            painting_at_step = window.paintingActive() || child->paintingActive();
        });
        // The window is not shown yet, so the event loop has nothing to paint and the step must
        // wait.
        QCoreApplication::processEvents();
        QCOMPARE(steps, 0);

        window.show();
        QTRY_COMPARE(steps, 1);
        QVERIFY(child_paints_at_step >= 1);
        QVERIFY(!painting_at_step);

        const int paints_before = child->paints;
        // repaint() paints before it returns, so the count can be compared on the very next line.
        window.repaint();
        QCOMPARE(child->paints, paints_before + 1);
        // The step would be queued by now, had a second paint posted it.
        QCoreApplication::processEvents();
        QCOMPARE(steps, 1);
    }

    void a_window_gone_before_its_first_paint_runs_no_step() {
        bool ran = false;
        {
            QWidget window;
            // `ran` outlives the window, so a step that came late would still be noticed.
            after_first_paint(&window, [&] { ran = true; });
        }
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }
};

QTEST_MAIN(FirstPaintTest)
#include "first_paint_test.moc"
