/*
 * Adds keyboard handling to windows: shortcuts for a whole dialog, an event filter for a single
 * button, and a tab order. The shortcuts and filters are children of the widget they serve and go
 * with it.
 */
#include "toolkit/keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QShortcut>

namespace {

bool is_enter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// A plain window's buttons know Space only; Enter is a dialog box's default button's key.
class EnterPresses : public QObject {
  public:
    explicit EnterPresses(QAbstractButton* button) : QObject(button), button_(button) {
        button->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // A held key repeats its press; skipping the repeats starts the action once.
        if (!is_enter(key->key()) || key->modifiers() != Qt::NoModifier || key->isAutoRepeat()) return false;
        button_->click();
        return true;
    }

  private:
    QAbstractButton* button_;
};

}  // namespace

void add_dialog_keys(QWidget* dialog, QAbstractButton* button) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), dialog);
        shortcut->setAutoRepeat(false);
        // click() does nothing on a disabled button, so the key respects that state too.
        QObject::connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
    // close() sends a close event, so a hook set by hook_close_button answers Escape as well.
    QObject::connect(escape, &QShortcut::activated, dialog, &QWidget::close);
}

void press_on_enter(QAbstractButton* button) { new EnterPresses(button); }

void set_tab_order(std::initializer_list<QWidget*> widgets) {
    QWidget* before = nullptr;
    for (QWidget* widget : widgets) {
        // Links neighbours pair by pair: a, b, c gives a to b, then b to c.
        if (before != nullptr) QWidget::setTabOrder(before, widget);
        before = widget;
    }
}
