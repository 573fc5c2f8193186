#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "install_fixture.h"
#include "net/download.h"

// One download_to_file into "temp.zip" of a launcher folder, with what its events and its
// pauses saw.
class DownloadTest : public InstallFixture {
  protected:
    // The suite's settings, with every pause noted instead of waited.
    DownloadOptions options() {
        DownloadOptions options = settings().download;
        options.retries.wait = [this](std::chrono::milliseconds pause, const std::atomic<bool>& stop) {
            const std::lock_guard lock(mutex);
            pauses.push_back(pause);
            return !stop.load();
        };
        return options;
    }

    struct Run {
        DownloadResult result;
        std::vector<ResponseHead> heads;
        std::vector<std::uint64_t> chunks;    // bytes the file held after each chunk
        std::vector<std::uint64_t> expected;  // the length known then
        std::vector<RetryNotice> retries;
        std::vector<std::uint64_t> restarts;  // the expected length given with each
    };

    Run download(const std::string& address, const DownloadOptions& options, bool accept_any_status = false) {
        Run run{};
        DownloadEvents events;
        events.on_head = [&](const ResponseHead& head) {
            run.heads.push_back(head);
            return accept_any_status || head.status == 200;
        };
        events.on_chunk = [&](std::uint64_t received, std::uint64_t expected) {
            run.chunks.push_back(received);
            run.expected.push_back(expected);
            file_holds.store(received);
        };
        events.on_retry = [&](const RetryNotice& retry) { run.retries.push_back(retry); };
        events.on_restart = [&](std::uint64_t expected) { run.restarts.push_back(expected); };
        run.result = download_to_file(address, target(), options, events, cancel);
        return run;
    }

    std::filesystem::path target() const { return launcher / "temp.zip"; }

    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> file_holds{0};  // bytes, after the last chunk of the running download
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> pauses;
};
