#pragma once

#include <curl/curl.h>

#include <string>

#include "net/download.h"

// What every transfer of the program shares, whole downloads and byte spans alike.

// libcurl's global set-up, once per process.
void initialise_curl_once();

// HTTPS only, redirects followed, the certificate verified against `ca_file` (empty: the system's
// trust store), chunks of at most 81920 bytes, and the time limits of `options`. `ca_file` must
// outlive the transfer.
void set_secure_transfer(CURL* curl, const DownloadOptions& options, const std::string& ca_file);

// Failures after which the server had been reached and the body was, or could have been, on its way.
bool ended_early(CURLcode result);
