#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/download.h"

// One part of a body that a server serves whole: what a repair fetches of a release archive,
// the byte span of one member, without the rest.
struct RangeRequest {
    std::uint64_t first = 0;
    std::uint64_t length = 0;  // at least 1
    // Sent as If-Range when not empty: a server whose body no longer has this validator answers
    // with the whole new body, which is refused.
    std::string validator;
};

// GETs `request`'s bytes of `address` (redirects followed, HTTPS only, the certificate verified
// as download_to_file does) and gives them to `take` in order as they arrive; `take` returns
// false to give up (the transfer then ends, and nothing is thrown). Once, without retries. Throws
// LauncherError: FailureKind::connection when the server cannot be reached or the transfer breaks
// off, FailureKind::server_refused when it answers anything but a 206 of exactly that part (a 200:
// it ignores ranges, or the If-Range validator no longer names its body). Returns false when
// `cancel` was set or `take` gave up, true once every byte was taken. `whole_length`, when given,
// gets the whole body's length the answer's content-range gave, if it gave one.
bool fetch_range(const std::string& address, const RangeRequest& request, const DownloadOptions& options,
                 const std::function<bool(std::string_view bytes)>& take, const std::atomic<bool>& cancel,
                 std::optional<std::uint64_t>* whole_length = nullptr);
