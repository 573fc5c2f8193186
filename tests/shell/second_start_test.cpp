#include <QLocalServer>
#include <QStandardPaths>
#include <QtTest>
#include <future>
#include <memory>

#include "platform/launcher_socket.h"
#include "shell/second_start.h"
#include "support/open_launcher.h"
#include "support/runtime_folder.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

// The running launcher's side of a second start, and the second start's question, in one
// process: the question waits without an event loop, so it is asked from a thread while this
// one's event loop answers.
class SecondStartTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempFolder> temp;

    static std::future<bool> ask_from_a_thread(const fs::path& folder) {
        return std::async(std::launch::async, [folder] { return bring_first_launcher_forward(folder); });
    }

    static bool answered(std::future<bool>& question) {
        const bool ended = QTest::qWaitFor(
            [&] { return question.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
        return ended && question.get();
    }

  private slots:
    void initTestCase() { ensure_runtime_folder(); }

    void init() {
        temp = std::make_unique<TempFolder>();
        make_launcher_folder(temp->path());
        open_launcher(temp->path());
    }

    void cleanup() {
        close_launcher();
        delete QCoreApplication::instance()->findChild<QLocalServer*>();
        temp.reset();
    }

    void a_second_start_brings_the_main_window_forward() {
        answer_second_starts(temp->path());
        win_menu->showMinimized();
        QTRY_VERIFY(win_menu->isMinimized());
        std::future<bool> question = ask_from_a_thread(temp->path() / ".");
        QVERIFY2(answered(question), "the running launcher said it came forward");
        QVERIFY(!win_menu->isMinimized());
        QVERIFY(win_menu->isVisible());
    }

    void nobody_answers_for_another_folder_or_before_listening() {
        std::future<bool> before = ask_from_a_thread(temp->path());
        QVERIFY2(!answered(before), "answered with nobody listening");
        answer_second_starts(temp->path());
        TempFolder other;
        std::future<bool> elsewhere = ask_from_a_thread(other.path());
        QVERIFY2(!answered(elsewhere), "a launcher of another folder answered");
    }

    // A launcher that was killed leaves its socket file behind; the next one in that folder,
    // which holds the folder's lock, takes the name over.
    void a_socket_left_behind_is_taken_over() {
        if (!local_socket_is_a_file) QSKIP("named pipes end with their process");
        const QString left_behind = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/" +
                                    QString::fromStdString(launcher_socket_name(temp->path()));
        write_file(left_behind.toStdString(), "");
        answer_second_starts(temp->path());
        std::future<bool> question = ask_from_a_thread(temp->path());
        QVERIFY2(answered(question), "the new launcher answers on the old name");
    }
};

QTEST_MAIN(SecondStartTest)
#include "second_start_test.moc"
