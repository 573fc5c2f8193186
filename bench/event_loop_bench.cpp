// How late the launcher's event loop runs a 5 ms timer on the UI thread: first for a while with
// nothing else going on (the control: what the toolkit and the machine cost by themselves), then
// while one release installs through the launcher's own windows. Prints, for each phase, the
// worst delay, the 99th percentile and the median in milliseconds, and the number of ticks.
//   quillmere-event-loop-bench <base> <ca.pem> <launcher folder> <tag> [idle seconds]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "install/installation_worker.h"
#include "install/ui/download_window.h"
#include "shell/main_window.h"
#include "toolkit/program_values.h"

namespace {

void print_delays(const char* phase, std::vector<qint64> delays) {
    if (delays.empty()) {
        std::printf("%s: no ticks\n", phase);
        return;
    }
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double share) { return delays[static_cast<std::size_t>(share * (delays.size() - 1))]; };
    std::printf("%s: worst %lld ms, 99th percentile %lld ms, median %lld ms over %zu ticks\n", phase,
                static_cast<long long>(delays.back()), static_cast<long long>(at(0.99)),
                static_cast<long long>(at(0.5)), delays.size());
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: quillmere-event-loop-bench <base> <ca.pem> <launcher folder> <tag> [idle seconds]\n";
        return 2;
    }
    const int idle_ms = argc == 6 ? std::stoi(argv[5]) * 1000 : 3000;
    QApplication application(argc, argv);
    var_launcher_path = argv[3];
    InstallationWorker installations(
        InstallSettings{.release_base = argv[1], .download = {.ca_file = argv[2], .timeouts = {}}});
    set_installations([&installations] { return Installations{&linked_fetch_table(), &installations}; });
    create_root();
    start_win_menu();

    constexpr int period_ms = 5;
    QElapsedTimer clock;
    qint64 last_tick = 0;
    bool installing = false;
    std::vector<qint64> idle_delays, install_delays;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        (installing ? install_delays : idle_delays).push_back(std::max<qint64>(0, now - last_tick - period_ms));
        last_tick = now;
        if (!installing && now >= idle_ms) {
            installing = true;
            start_win_download("measured", argv[4]);
        } else if (installing && installations.idle()) {
            application.quit();
        }
    });
    clock.start();
    ticker.start(period_ms);
    application.exec();
    installations.join_all();
    print_delays("idle", idle_delays);
    print_delays("installing", install_delays);
    return 0;
}
