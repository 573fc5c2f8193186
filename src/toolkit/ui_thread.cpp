#include "toolkit/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define QUILLMERE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define QUILLMERE_TSAN 1
#endif
#endif

namespace {

const QEvent::Type change_event_type = static_cast<QEvent::Type>(QEvent::registerEventType());

class ChangeEvent : public QEvent {
  public:
    explicit ChangeEvent(std::function<void()> change) : QEvent(change_event_type), change(std::move(change)) {}
    std::function<void()> change;
};

// Lives on the UI thread for the whole run; a plain object, so closing windows never takes it.
class Mailbox : public QObject {
  public:
    bool event(QEvent* event) override {
#ifdef QUILLMERE_TSAN
        // Qt's event queue locks with futexes that ThreadSanitizer cannot see; this pairs with
        // the release in post_to_ui_thread so the hand-over of the change is seen as ordered.
        __tsan_acquire(event);
#endif
        if (event->type() != change_event_type) return QObject::event(event);
        static_cast<ChangeEvent*>(event)->change();
        return true;
    }
};

Mailbox* mailbox = nullptr;

}  // namespace

void create_ui_thread_mailbox() {
    if (mailbox == nullptr) mailbox = new Mailbox();
}

void post_to_ui_thread(std::function<void()> change) {
    auto* event = new ChangeEvent(std::move(change));
#ifdef QUILLMERE_TSAN
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(mailbox, event);
}
