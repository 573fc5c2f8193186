/*
 * Prepares libcurl handles for HTTPS and reads what their transfers report. The process-wide
 * set-up comes first, then each handle gets its options and callbacks. During a transfer the
 * header lines are gathered one by one into a ResponseHeaders; afterwards the result code tells
 * whether it broke off, and the headers give the validator for a later request.
 */
#include "net/https_transfer.h"

#include <mutex>
#include <string>

#include "platform/ascii_text.h"
#include "platform/path_text.h"

void initialise_curl_once() {
    // Threads that arrive together wait here until the first has finished the set-up, so none
    // makes a handle halfway through it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_https_options(CURL* curl, const DownloadOptions& options) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
        // libcurl keeps its own copy of the text.
        curl_easy_setopt(curl, CURLOPT_CAINFO, path_text(options.ca_file).c_str());
        // Windows (Schannel) fails a certificate whose revocation it cannot check, which is every
        // one of a private authority without revocation lists. Elsewhere the option is ignored.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeouts.connect.count()));
    // A large body may take as long as it needs while it stays above this speed. Falling below it
    // for the whole period ends the transfer with CURLE_OPERATION_TIMEDOUT, which ended_early
    // accepts.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.timeouts.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.timeouts.low_speed_period.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

bool ended_early(CURLcode result) {
    switch (result) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        // libcurl gives this code for a connect time-out too, so PartRequest::perform also checks
        // that the handshake was done.
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

void read_header_line(std::string_view line, ResponseHeaders& headers) {
    // The offsets below are the names' lengths with their colon: "etag:" has 5 characters, so the
    // line ETag: "a1" yields "a1", its quotes kept and its line end trimmed.
    const auto value = [&](std::size_t name_length) { return std::string(trim(line.substr(name_length), " \t\r\n")); };
    if (line.starts_with("HTTP/")) {
        headers = {};
    } else if (starts_with_ignoring_case(line, "content-length:")) {
        headers.content_length = read_content_length(line.substr(15));
    } else if (starts_with_ignoring_case(line, "content-range:")) {
        headers.content_range = value(14);
    } else if (starts_with_ignoring_case(line, "etag:")) {
        headers.etag = value(5);
    } else if (starts_with_ignoring_case(line, "last-modified:")) {
        headers.last_modified = value(14);
    }
}

std::string range_validator(const ResponseHeaders& headers) {
    if (!headers.etag.empty() && !headers.etag.starts_with("W/")) return headers.etag;
    // Empty when there is neither a strong ETag nor a date, as for W/"a1" without a Last-Modified.
    return headers.last_modified;
}

void set_transfer_callbacks(CURL* curl, curl_write_callback on_header, curl_write_callback on_body,
                            curl_xferinfo_callback on_progress, void* user) {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, user);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, user);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, user);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}
