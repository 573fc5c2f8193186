/*
 * Filters a window's events so that a close request is ignored and a given function runs from the
 * event loop instead. The filter is a child of the window, which deletes it.
 */
#include "toolkit/close_hook.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

namespace {

class CloseHook : public QObject {
  public:
    CloseHook(QWidget* window, std::function<void()> on_close) : QObject(window), on_close_(std::move(on_close)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // QWidget::close() sends this event too, so a close from code also ends here.
        if (event->type() != QEvent::Close) return false;
        event->ignore();
        // Run outside the window's own event delivery: the hook may destroy the window.
        if (on_close_) QTimer::singleShot(0, qApp, on_close_);
        return true;
    }

  private:
    std::function<void()> on_close_;
};

}  // namespace

void hook_close_button(QWidget* window, std::function<void()> on_close) { new CloseHook(window, std::move(on_close)); }
