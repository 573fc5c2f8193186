// How soon the main window answers a screen reader's query while Save copies a game data folder
// of many small files into an empty slot. A second thread asks the UI thread, every 10 ms and
// waiting for the answer, for the accessible name of the Save button and the status line's text,
// as an assistive tool's request reaches the event loop; the time from asking to the answer is
// one figure. First for a while with nothing running (the control), then during each Save.
// Prints, for each phase, the worst answer, the 99th percentile and the median in milliseconds
// and the number of queries, and each Save's time and last status line; it checks nothing.
//   quillmere-save-answer-bench <work folder> [files] [runs] [idle seconds]
#include <QAccessible>
#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shell/main_window.h"
#include "store/game_data_folder.h"
#include "store/layout.h"
#include "store/marker.h"
#include "toolkit/background_action.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// `count` files of 1 to 8 KiB, 200 to a folder, and a marker naming slot "A" of `store`.
void make_game_data(const fs::path& folder, int count, const StoreLayout& store) {
    std::mt19937 random(4);
    std::string bytes(8192, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    for (int i = 0; i < count - 1; ++i) {
        const fs::path file = folder / ("d" + std::to_string(i / 200)) / ("f" + std::to_string(i) + ".bin");
        if (i % 200 == 0) fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(bytes.data(), 1024 + static_cast<long>(random() % 7169));
    }
    write_marker(folder, "A", store.launcher_folder);
}

QPushButton* save_button() {
    for (QPushButton* button : widjet_winmenu_saveslist->parentWidget()->findChildren<QPushButton*>()) {
        if (button->text() == "Save") return button;
    }
    return nullptr;
}

// One query on the UI thread: what a screen reader reads of the Save panel, the Save button's
// name and the status line's text.
std::string answer_query() {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(save_button());
    const QString name = face != nullptr ? face->text(QAccessible::Name) : QString();
    return (name + ": " + status_line_text()).toStdString();
}

void print_answers(const std::string& phase, std::vector<double> answers) {
    if (answers.empty()) {
        std::printf("%s: no queries\n", phase.c_str());
        return;
    }
    std::sort(answers.begin(), answers.end());
    const auto at = [&](double share) { return answers[static_cast<std::size_t>(share * (answers.size() - 1))]; };
    std::printf("%s: worst %.1f ms, 99th percentile %.1f ms, median %.2f ms over %zu queries\n", phase.c_str(),
                answers.back(), at(0.99), at(0.5), answers.size());
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 5) {
        std::cerr << "usage: quillmere-save-answer-bench <work folder> [files] [runs] [idle seconds]\n";
        return 2;
    }
    const fs::path work = argv[1];
    const int files = argc > 2 ? std::stoi(argv[2]) : 50000;
    const int runs = argc > 3 ? std::stoi(argv[3]) : 5;
    const int idle_seconds = argc > 4 ? std::stoi(argv[4]) : 2;

    qputenv("WINEPREFIX", QByteArray::fromStdString((work / "prefix").string()));
    const StoreLayout store{work / "launcher"};
    fs::create_directories(store.versions());
    fs::create_directories(store.saves());
    const fs::path game_data = game_data_folder("bench");
    if (!fs::exists(game_data)) make_game_data(game_data, files, store);

    QApplication application(argc, argv);
    var_launcher_path = store.launcher_folder;
    username = "bench";
    create_root();
    start_win_menu();

    std::atomic<bool> done{false};
    std::vector<double> idle, saving;
    std::vector<std::string> save_lines;
    std::thread asker([&] {
        std::string answer;
        const auto ask = [&answer] {
            const auto start = Clock::now();
            QMetaObject::invokeMethod(
                qApp, [&answer] { answer = answer_query(); }, Qt::BlockingQueuedConnection);
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        const auto idle_until = Clock::now() + std::chrono::seconds(idle_seconds);
        while (Clock::now() < idle_until) {
            idle.push_back(ask());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int run = 0; run < runs; ++run) {
            // An empty slot, so that every file is copied.
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    fs::remove_all(store.slot("A"));
                    fs::create_directories(store.slot("A"));
                },
                Qt::BlockingQueuedConnection);
            const auto start = Clock::now();
            // Not waited for: the queries that follow it are what a screen reader asks meanwhile.
            QMetaObject::invokeMethod(
                qApp, [] { save_button()->click(); }, Qt::QueuedConnection);
            bool running = true;
            std::string last_progress;
            int progress_answers = 0;
            while (running) {
                saving.push_back(ask());
                if (answer.find(" en cours : ") != std::string::npos) {
                    last_progress = answer;
                    ++progress_answers;
                }
                QMetaObject::invokeMethod(
                    qApp, [&running] { running = background_action_running(); }, Qt::BlockingQueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::string line;
            QMetaObject::invokeMethod(
                qApp, [&line] { line = status_line_text().toStdString(); }, Qt::BlockingQueuedConnection);
            save_lines.push_back("Save " + std::to_string(run + 1) + ": " + std::to_string(seconds).substr(0, 5) +
                                 " s, status line \"" + line + "\"; " + std::to_string(progress_answers) +
                                 " answers showed progress, the last \"" + last_progress + "\"");
        }
        done = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    asker.join();
    join_background_action();
    std::printf("game data folder: %d files\n", files);
    for (const std::string& line : save_lines) std::printf("%s\n", line.c_str());
    print_answers("idle", idle);
    print_answers("during Save", saving);
    return done ? 0 : 1;
}
