/*
 * Checks that changes a worker thread posts run on the UI thread in posting order, and that one
 * meant for a deleted widget can tell it is gone.
 */
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QtTest>
#include <thread>

#include "toolkit/ui_thread.h"

class UiThreadTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { create_ui_thread_mailbox(); }

    void changes_run_on_the_ui_thread_in_the_order_posted() {
        std::vector<int> seen;
        bool all_on_ui_thread = true;
        QThread* ui_thread = QThread::currentThread();
        std::thread worker([&] {
            for (int i = 0; i < 2000; ++i) {
                post_to_ui_thread([&, i] {
                    all_on_ui_thread = all_on_ui_thread && QThread::currentThread() == ui_thread;
                    seen.push_back(i);
                });
            }
        });
        // No event loop runs during this join, so posting must not wait for the change to run, or
        // both threads would hang; the timed wait below lets the changes through.
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t{2000}, 60000);
        QVERIFY(all_on_ui_thread);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    }

    void a_change_for_a_closed_window_finds_it_gone() {
        auto* window = new QWidget();
        QPointer<QWidget> guard = window;
        bool ran = false;
        std::thread worker([&, guard] {
            post_to_ui_thread([&, guard] {
                ran = true;
                if (guard != nullptr) guard->setWindowTitle("too late");
            });
        });
        worker.join();
        // Deleted before the event loop runs again: the queued change finds its own copy of guard
        // null, skips setWindowTitle and still sets ran.
        delete window;
        QTRY_VERIFY(ran);
    }
};

QTEST_MAIN(UiThreadTest)
#include "ui_thread_test.moc"
