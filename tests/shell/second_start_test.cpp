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
        delete QCoreApplication::instance()->findChild<QObject*>(second_start_listener_name);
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

    // Only this user may connect: the socket file lets no one else in.
    void the_socket_is_the_users_alone() {
        if (!local_socket_is_a_file) QSKIP("a named pipe has no file mode");
        answer_second_starts(temp->path());
        const fs::path socket = launcher_socket_address(temp->path()).toStdString();
        QVERIFY2(fs::is_socket(socket), socket.string().c_str());
        const fs::perms others = fs::perms::group_all | fs::perms::others_all;
        QVERIFY2((fs::status(socket).permissions() & others) == fs::perms::none, "group or others may connect");
        for (const fs::directory_entry& entry : fs::directory_iterator(socket.parent_path())) {
            const std::string name = entry.path().filename().string();
            QVERIFY2(!name.starts_with(socket.filename().string() + "."), ("left behind: " + name).c_str());
        }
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
