#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/reuse_plan.h"
#include "net/download.h"
#include "net/span_fetch.h"

// What a planned installation tells, from the thread that runs it. Each is optional.
struct PlannedEvents {
    // Once the plan is made, with nothing fetched yet, and after each piece fetched: the bytes
    // fetched and the bytes to fetch.
    std::function<void(std::uint64_t fetched, std::uint64_t to_fetch)> progress;
    // The bytes taken from installed versions, once they are copied.
    std::function<void(std::uint64_t reused)> reused;
    std::function<void(const RetryNotice&)> on_retry;
    // Once the plan is made: the body its parts are fetched from, and its validator.
    std::function<void(const RangedBody& body)> planned;
};

enum class PlannedOutcome {
    unpacked,   // the whole release is in the staging folder
    fall_back,  // nothing of it may be trusted: the caller downloads the whole archive
    cancelled,
};

// Installs the release archive at `address` into the empty folder `staging` by fetching only what
// installed versions do not hold: its end records and its central directory first, by Range
// requests into `archive` (created anew, the rest of it left as zeros). Each member that
// `reusable` holds the same bytes of (plan_reuse) is copied from there, on a few threads, and
// its CRC-32 checked on the copy; meanwhile the other members are fetched by spans
// (spans_to_fetch) at their own places in `archive`, and once the copies ended, those whose copy
// failed its check.
// The members fetched are then unpacked from there under every check of unpack_archive. Falls back,
// with `staging` and `archive` then of no worth, when the server answers no range or changes its
// answer (fetch_body_end, fetch_spans), when the end records or the directory do not read as
// such, when a fetched member fails its checks, and when nothing could be reused. Throws
// LauncherError for a failure the whole download would meet as well: the connection after its
// retries, a file that cannot be written, a full disk. Writes the log lines of a download.
PlannedOutcome install_planned(const std::string& address, const std::string& tag, const std::filesystem::path& archive,
                               const std::filesystem::path& staging, const std::vector<ReusableFile>& reusable,
                               const DownloadOptions& options, const PlannedEvents& events,
                               const std::atomic<bool>& cancel);
