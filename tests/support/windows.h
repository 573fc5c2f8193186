#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QList>
#include <QTest>
#include <QWidget>

// Finding the program's windows and buttons as a user sees them.

enum class TitleMatch { exact, prefix };

// The open (visible) windows whose title is `title`, or starts with it, in creation order.
inline QList<QWidget*> open_windows(const QString& title, TitleMatch match = TitleMatch::exact) {
    QList<QWidget*> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        if (match == TitleMatch::exact ? window->windowTitle() == title : window->windowTitle().startsWith(title)) {
            found << window;
        }
    }
    return found;
}

// The open window titled `title`, or nullptr.
inline QWidget* find_window(const QString& title) { return open_windows(title).value(0); }

// The button labelled `text` among the descendants of `parent`, or nullptr.
inline QAbstractButton* find_button(QWidget* parent, const QString& text) {
    if (parent == nullptr) return nullptr;
    for (QAbstractButton* button : parent->findChildren<QAbstractButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// Delivers every event posted to this thread so far, deferred deletions included: what the event
// loop would do next, without waiting for it. After a click whose refusal is synchronous, it shows
// that nothing the click posted (a window closed later, say) undoes that; after a worker that
// posts its updates ended, it shows them all.
inline void deliver_posted_events() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Makes `window` the active window, as a player's click into it would: a drop-down completes and a
// field keeps the focus only in the active window, so keys sent otherwise test less than a
// player's. False when the window did not become active.
inline bool activate(QWidget* window) {
    window->activateWindow();
    // Not qWaitForWindowActive: the windows share their activation through their common parent, so
    // it may see this one active while another still has the keys.
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
}

// Types `text` key by key into the line edit of `drop_down` over what it showed (Ctrl+A, Delete,
// then the keys), with the focus in the drop-down as a player's click puts it. False when its
// window did not become active.
inline bool type_into_drop_down(QComboBox* drop_down, const QString& text) {
    if (!activate(drop_down->window())) return false;
    drop_down->setFocus(Qt::MouseFocusReason);
    QLineEdit* edit = drop_down->lineEdit();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    return true;
}
