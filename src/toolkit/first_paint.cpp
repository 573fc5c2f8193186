#include "toolkit/first_paint.h"

#include <QEvent>
#include <QTimer>
#include <utility>

namespace {

class FirstPaint : public QObject {
  public:
    FirstPaint(QWidget* window, std::function<void()> step) : QObject(window), step_(std::move(step)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued, so that it runs once the children are painted too and the window is flushed.
            QTimer::singleShot(0, watched, std::move(step_));
            deleteLater();
        }
        return false;
    }

  private:
    std::function<void()> step_;
};

}  // namespace

void after_first_paint(QWidget* window, std::function<void()> step) { new FirstPaint(window, std::move(step)); }
