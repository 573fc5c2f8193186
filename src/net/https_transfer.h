#pragma once

#include <curl/curl.h>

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
