#include "toolkit/keys.h"

#include <QCoreApplication>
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

// A text field takes the undo keys for itself (a shortcut override) before any shortcut sees them.
class UndoKeys : public QObject {
  public:
    UndoKeys(QWidget* window, std::function<bool()> wanted, std::function<void()> undo)
        : QObject(window), window_(window), wanted_(std::move(wanted)), undo_(std::move(undo)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        // Keys go to widgets. Events other threads post (to the UI-thread mailbox) are not looked
        // at: their hand-over happens inside Qt, out of the race checker's sight.
        if (!target->isWidgetType()) return false;
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
        auto* widget = static_cast<QWidget*>(target);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (widget == nullptr || widget->window() != window_ || !key->matches(QKeySequence::Undo) || !wanted_())
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepted, the key press comes to the field, where it is taken below.
            event->accept();
            return true;
        }
        if (!key->isAutoRepeat()) undo_();
        return true;
    }

  private:
    QWidget* window_;
    std::function<bool()> wanted_;
    std::function<void()> undo_;
};

}  // namespace

void add_undo_key(QWidget* window, std::function<bool()> wanted, std::function<void()> undo) {
    new UndoKeys(window, std::move(wanted), std::move(undo));
}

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
