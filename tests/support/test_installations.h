#pragma once

#include <atomic>

#include "install/fetch_table.h"
#include "install/installation_worker.h"
#include "install/ui/download_window.h"
#include "toolkit/shutdown.h"

// What start-up wires for the download windows, pointed at a test's own release server: the
// windows' installations run on this worker, and fermer cancels them. Once it goes, every
// installation has ended.
class TestInstallations {
  public:
    explicit TestInstallations(InstallSettings settings) : worker_(std::move(settings)) {
        set_installations([this] {
            ++asked_;
            return Installations{&linked_fetch_table(), &worker_};
        });
        set_fermer_step([this] { worker_.cancel_all(); });
    }
    ~TestInstallations() {
        worker_.join_all();
        set_fermer_step({});
        set_installations({});
    }
    TestInstallations(const TestInstallations&) = delete;
    TestInstallations& operator=(const TestInstallations&) = delete;

    InstallationWorker* operator->() { return &worker_; }

    // How often the installations were asked for: what loads the module in the program.
    int times_asked() const { return asked_.load(); }

  private:
    InstallationWorker worker_;
    std::atomic<int> asked_{0};
};
