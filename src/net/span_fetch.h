#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/download.h"

// Byte spans of one body fetched with Range requests, for a caller that knows which parts of it
// it needs. Nothing here knows what the body holds.

// `length` bytes of a body from byte `first`.
struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteSpan&) const = default;
};

// The body that ranged answers are parts of, as the first answer told it: its address, its whole
// length, and its validator (a strong ETag, or a Last-Modified), which every later request sends
// back as If-Range so that parts of two releases are never put together.
struct RangedBody {
    std::string address;
    std::uint64_t length = 0;
    std::string validator;
};

// The last bytes of a body, and where they start in it.
struct BodyEnd {
    RangedBody body;
    std::uint64_t offset = 0;
    std::string bytes;
};

// Asks for the last `length` bytes of `address` ("Range: bytes=-N"), once the redirects are
// followed and the certificate verified. Empty unless the answer is a 206 that carries a validator
// and whose content-range gives the body's whole length and its last min(N, length) bytes, every one
// of which arrived: for any other answer (a 200, a 404, no connection, `cancel`) the caller takes
// the whole body instead.
std::optional<BodyEnd> fetch_body_end(const std::string& address, std::uint64_t length, const DownloadOptions& options,
                                      const std::atomic<bool>& cancel);

// Takes the bytes of the spans as they arrive: `offset` is their place in the body. Called under
// one lock, never from two threads at once. May throw LauncherError, which ends the fetch.
using SpanSink = std::function<void(std::uint64_t offset, const char* data, std::size_t length)>;

struct SpanEvents {
    // After each piece went to the sink: the bytes of all spans fetched so far.
    std::function<void(std::uint64_t fetched)> on_fetched;
    // A span's try ended early and another follows after a pause (`received`: of that span).
    std::function<void(const RetryNotice&)> on_retry;
};

enum class SpanResult {
    complete,
    refused,  // the server answered a span otherwise than with that very part of that very body
    cancelled,
};

// Fetches `spans` of `body`, up to `in_flight` at once, each with one Range request naming the
// body's validator in If-Range. A span is taken only from a 206 whose content-range starts where
// it was asked and gives the body's length; any other answer (a 200: the body changed or the server
// ignores ranges; another status; a part of another body) ends the fetch as `refused` once the
// other spans in flight stopped, and the caller takes the whole body instead. A span's transfer
// that ends early is asked again for the rest of that span as `options.retries` says, as
// download_to_file does for the whole body. A failure of the connection or of the last try throws
// LauncherError ("download", the address), and so does the sink's own failure. Setting `cancel`
// ends every transfer within about a second.
SpanResult fetch_spans(const RangedBody& body, const std::vector<ByteSpan>& spans, const DownloadOptions& options,
                       const SpanSink& sink, const SpanEvents& events, const std::atomic<bool>& cancel,
                       std::size_t in_flight = 4);

// One span of a body and, when not empty, the validator sent as If-Range: a server whose body no
// longer has it answers with the whole new body, which is refused.
struct RangeRequest {
    std::uint64_t first = 0;
    std::uint64_t length = 0;  // at least 1
    std::string validator;
};

// GETs `request`'s bytes of `address` as one Range request, once, without retries, and gives them
// to `take` in order as they arrive; `take` returns false to give up (the transfer then ends, and
// nothing is thrown). Throws LauncherError ("fetch part"): FailureKind::connection when the server
// cannot be reached or the transfer breaks off, FailureKind::server_refused when it answers
// anything but a 206 of exactly that part (a 200: it ignores ranges, or the If-Range validator no
// longer names its body). Returns false when `cancel` was set or `take` gave up, true once every
// byte was taken. `whole_length`, when given, gets the whole body's length the answer's
// content-range gave, if it gave one.
bool fetch_range(const std::string& address, const RangeRequest& request, const DownloadOptions& options,
                 const std::function<bool(std::string_view bytes)>& take, const std::atomic<bool>& cancel,
                 std::optional<std::uint64_t>* whole_length = nullptr);
