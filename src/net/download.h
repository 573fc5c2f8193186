#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/retry_policy.h"

// Time limits of one transfer. The program uses the defaults; tests shorten them.
struct TransferTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // A transfer slower than `low_speed_bytes` per second for `low_speed_period` fails, so a
    // server that drips its body cannot hold the installation (and the ones queued behind it).
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_period{60};
};

struct DownloadOptions {
    // Empty: the server is verified against the system's trust store.
    std::filesystem::path ca_file;
    TransferTimeouts timeouts;
    RetryPolicy retries{};
};

// A content-length header's value as received: its text without the blanks and line end around
// it, and that text as a byte count (0 when it is empty or not a whole number).
struct ContentLength {
    std::string text;
    std::uint64_t bytes = 0;
};
ContentLength read_content_length(std::string_view raw_value);

// The part a 206 answer holds, from its content-range header ("bytes 100-199/1000"): its first and
// last byte and, when the server knows it, the whole body's length. Empty when the value is not a
// byte range of that form.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> read_content_range(std::string_view raw_value);

// The whole body's length a 416 answer gives in its content-range header ("bytes */1000"); empty
// when the value is not of that form.
std::optional<std::uint64_t> read_unsatisfied_range(std::string_view raw_value);

// The final response, as known when its body starts (after every redirect).
struct ResponseHead {
    long status = 0;
    std::optional<std::string> content_length;  // the header's text
    // The body's announced length; 0 when the header is absent, zero or not a number. For an
    // answer that resumes a kept body, the whole body's length as its content-range gives it.
    std::uint64_t expected_length = 0;
    // A 206 that goes on after the `resumed_from` bytes the file kept from an earlier download, or
    // a 416 saying those bytes are the whole body; 0 for an answer that starts the body.
    std::uint64_t resumed_from = 0;
    // The answer's validators as sent (empty when it sent none).
    std::string etag;
    std::string last_modified;
};

// A try that ended early, told before the pause that precedes the next one.
struct RetryNotice {
    int next_try = 0;            // 2 for the first retry
    int tries = 0;               // how many tries there are at most, the first included
    std::uint64_t received = 0;  // bytes the file holds
    std::chrono::milliseconds pause{0};
    std::string reason;  // why the try ended
};

struct DownloadEvents {
    // Called once with the first final response (after every redirect) before any of its body is
    // written. Returning false refuses the body: nothing is written and the transfer ends as
    // `DownloadResult::refused`. Answers to later tries do not come here.
    std::function<bool(const ResponseHead&)> on_head;
    // Called after each chunk was appended to the file, with the bytes the file holds and the
    // whole body's length as known then (0 when unknown). An answer that resumes the body goes on
    // from the bytes kept.
    std::function<void(std::uint64_t received, std::uint64_t expected)> on_chunk;
    // Called just before on_chunk, as it is, with the chunk's own bytes too: the last `length` of
    // the `received` bytes the file holds, valid only during the call.
    std::function<void(std::uint64_t received, std::uint64_t expected, const char* data, std::size_t length)> on_bytes;
    // A try ended early and another one follows after a pause.
    std::function<void(const RetryNotice&)> on_retry;
    // The file was emptied to take the body again from its first byte: the server answered a retry,
    // or the first request of a download that resumes a kept body, with the whole body (it ignores
    // ranges, or the release changed) or with a part that does not follow on. `expected` as for
    // on_chunk.
    std::function<void(std::uint64_t expected)> on_restart;
    // The file is about to be closed, emptied and created anew, as on_restart then tells: a reader
    // of it lets go here (Windows creates no file of a name whose old file is still open). Not
    // called before the first answer's body: no byte of the file was told through on_chunk yet.
    std::function<void()> before_emptying;
    // A part that follows on is appended to the `kept` bytes the file holds: from here on, the
    // file is made of more than one answer.
    std::function<void(std::uint64_t kept)> on_resume;
};

enum class DownloadResult { complete, refused, cancelled };

// One streamed GET of `address`: redirects followed, the certificate verified, each chunk of
// the accepted body appended to `file` as it arrives, so the body is never held in memory.
// `file` is created anew (create_plain_file): a link of that name is removed, never written
// through.
//
// A transfer that ends early once the server was reached (the connection closed or reset, a body
// shorter than its content-length, a part that ends before the whole body, the low-speed limit) is
// tried again as `options.retries` says. A retry asks for the rest ("Range: bytes=N-") only if the body that is being
// kept carried a strong ETag or a Last-Modified, sent back as If-Range, so that two releases are
// never spliced: a 206 whose part starts at byte N (and whose whole length agrees) is appended; a
// 200 is taken whole from byte 0; any other 206 empties the file and the next try asks from byte 0.
// A 416 whose content-range gives the length the file holds says the body is complete. Another
// status to a retry fails that try and keeps the bytes.
//
// A failure of the connection, of the certificate, of the last try (its report says how many
// there were) or of the file throws LauncherError; a file or certificate failure is not retried.
// Setting `cancel` aborts a transfer within about a second and a pause at once.
//
// With a `resume_record` (see resume_record.h), a download that ends before its body is complete
// can be resumed by a later call for the same address: while the file holds part of a body that
// carried a validator, the record names the address and that validator, and a later call then
// keeps the file's bytes and asks at once for the rest, as a retry does. A 206 that follows on is
// appended (on_head sees it with `resumed_from` set), and a 416 that gives the kept length as the
// whole body's completes the download at once; a 200 (the release changed, or the server
// ignores ranges) empties the file and takes the body from byte 0. The record goes once the body is
// complete. Without one, every call starts the file anew.
DownloadResult download_to_file(const std::string& address, const std::filesystem::path& file,
                                const DownloadOptions& options, const DownloadEvents& events,
                                const std::atomic<bool>& cancel, const std::filesystem::path& resume_record = {});
