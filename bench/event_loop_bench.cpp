// Installs one release through the launcher's own windows while a 5 ms timer on the UI thread
// measures how late the event loop runs it; prints the worst delay in milliseconds.
//   quillmere-event-loop-bench <base> <ca.pem> <launcher folder> <tag>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "install/installation_worker.h"
#include "install/ui/download_window.h"
#include "shell/main_window.h"
#include "toolkit/program_values.h"

int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::cerr << "usage: quillmere-event-loop-bench <base> <ca.pem> <launcher folder> <tag>\n";
        return 2;
    }
    QApplication application(argc, argv);
    var_launcher_path = argv[3];
    InstallationWorker installations(
        InstallSettings{.release_base = argv[1], .download = {.ca_file = argv[2], .timeouts = {}}});
    set_installation_worker(&installations);
    create_root();
    start_win_menu();

    constexpr int period_ms = 5;
    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 worst_delay = 0;
    qint64 ticks = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst_delay = std::max(worst_delay, now - last_tick - period_ms);
        last_tick = now;
        ++ticks;
        if (installations.idle()) application.quit();
    });
    start_win_download("measured", argv[4]);
    clock.start();
    ticker.start(period_ms);
    application.exec();
    installations.join_all();
    std::printf("worst event-loop delay: %lld ms over %lld ticks (%lld ms)\n", static_cast<long long>(worst_delay),
                static_cast<long long>(ticks), static_cast<long long>(clock.elapsed()));
    return 0;
}
