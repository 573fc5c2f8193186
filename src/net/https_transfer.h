#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/download.h"

// What every transfer of the launcher shares, the whole download and the parts of a repair alike.

// libcurl's global set-up, once per process, before the first handle is made.
void initialise_curl_once();

// HTTPS only, redirects followed (to HTTPS only), the server's certificate and name verified
// (against `options.ca_file` when it is set, else the system's trust store), the time limits of
// `options.timeouts`, and no signals (transfers run on worker threads).
void set_https_options(CURL* curl, const DownloadOptions& options);

// Failures after which the server had been reached and the body was, or could have been, on its way.
bool ended_early(CURLcode result);

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// The headers of the response being read; each response of a redirect chain starts them anew.
struct ResponseHeaders {
    std::optional<ContentLength> content_length;
    std::optional<std::string> content_range;
    std::string etag;
    std::string last_modified;
};

// Takes one header line as libcurl gives it (a status line empties `headers`).
void read_header_line(std::string_view line, ResponseHeaders& headers);

// What a later request sends back as If-Range: the validator of the body. A weak ETag may not be
// sent (it would match a release of other bytes), so the date stands in for it.
std::string range_validator(const ResponseHeaders& headers);

// The header, body and progress callbacks of a transfer, each given `user`; the progress one is
// called, so that a transfer can be cancelled.
void set_transfer_callbacks(CURL* curl, curl_write_callback on_header, curl_write_callback on_body,
                            curl_xferinfo_callback on_progress, void* user);
