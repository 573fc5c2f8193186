#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
};

// A content-length header's value as received: its text without the blanks and line end around
// it, and that text as a byte count (0 when it is empty or not a whole number).
struct ContentLength {
    std::string text;
    std::uint64_t bytes = 0;
};
ContentLength read_content_length(std::string_view raw_value);

// The final response, as known when its body starts (after every redirect).
struct ResponseHead {
    long status = 0;
    std::optional<std::string> content_length;  // the header's text
    // The body's announced length; 0 when the header is absent, zero or not a number.
    std::uint64_t expected_length = 0;
};

struct DownloadEvents {
    // Called once with the final response before any of its body is written. Returning false
    // refuses the body: nothing is written and the transfer ends as `DownloadResult::refused`.
    std::function<bool(const ResponseHead&)> on_head;
    // Called after each chunk was appended to the file, with the bytes received so far.
    std::function<void(std::uint64_t received)> on_chunk;
};

enum class DownloadResult { complete, refused, cancelled };

// One streamed GET of `address`: redirects followed, the certificate verified, each chunk of
// the accepted body appended to `file` as it arrives, so the body is never held in memory.
// `file` is created anew (create_plain_file): a link of that name is removed, never written
// through. A failure of the connection, of the certificate, of the transfer (a body shorter than
// its content-length included) or of the file throws LauncherError. Setting `cancel` aborts the
// transfer within about a second.
DownloadResult download_to_file(const std::string& address, const std::filesystem::path& file,
                                const DownloadOptions& options, const DownloadEvents& events,
                                const std::atomic<bool>& cancel);
