#include "toolkit/focus_mark.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>

#include "toolkit/look.h"

namespace {

constexpr int ring_width = 2;
constexpr int ring_gap = 1;  // between the widget's edge and the ring

// A transparent layer over the whole window that paints only the ring; clicks go through it.
class FocusMark : public QWidget {
  public:
    explicit FocusMark(QWidget* window) : QWidget(window) {
        setObjectName("focus_mark");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
        follow(QApplication::focusWidget());
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == parentWidget() && type == QEvent::Resize) setGeometry(parentWidget()->rect());
        // The focused widget moves with its window's placements.
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::LayoutRequest) update();
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        if (focused_ == nullptr || !focused_->isVisible()) return;
        const int outset = ring_gap + ring_width;
        const QRect around = QRect(focused_->mapTo(parentWidget(), QPoint(0, 0)), focused_->size())
                                 .adjusted(-outset, -outset, outset, outset);
        QPainter painter(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(colour_code(focus_mark_colour)));
        QRegion ring(around);
        ring -= QRegion(around.adjusted(ring_width, ring_width, -ring_width, -ring_width));
        painter.setClipRegion(ring);
        painter.drawRect(around);
    }

  private:
    void follow(QWidget* now) {
        if (focused_ != nullptr) focused_->removeEventFilter(this);
        // A drop-down's text field has the focus for it; the ring goes around the drop-down.
        while (now != nullptr && now->parentWidget() != nullptr && now->parentWidget()->focusProxy() == now) {
            now = now->parentWidget();
        }
        focused_ = now != nullptr && now->window() == parentWidget() ? now : nullptr;
        if (focused_ != nullptr) {
            focused_->installEventFilter(this);
            raise();
        }
        update();
    }

    QPointer<QWidget> focused_;
};

}  // namespace

void mark_focus_in(QWidget* window) { new FocusMark(window); }
