#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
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
