/*
 * Fetches one address over HTTPS into a file through libcurl, which drives the work by callbacks
 * during curl_easy_perform. on_header remembers the announced length, the first call of on_body
 * settles the response through begin_body and the later ones append to the file, while on_progress
 * watches for cancellation. The callbacks share one Transfer and can only tell curl to stop, so
 * they leave the reason in it. download_to_file reads those reasons afterwards to choose between a
 * result and an exception.
 */
#include "install/download.h"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/ascii_text.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/plain_file.h"

namespace {

// A long because curl_easy_setopt is variadic and reads a long for this option.
constexpr long chunk_size = 81920;

// Downloads may start on several threads; call_once makes the later ones wait until the first has
// finished the global setup.
void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Lives on the stack of download_to_file and borrows what its pointers name, so it is valid only
// for that one call.
struct Transfer {
    CURL* handle = nullptr;
    const std::filesystem::path* file = nullptr;
    const DownloadEvents* events = nullptr;
    const std::atomic<bool>* cancel = nullptr;

    std::optional<ContentLength> content_length;  // of the response whose headers are being read
    bool head_seen = false;
    bool refused = false;
    std::unique_ptr<std::FILE, FileCloser> output;
    std::uint64_t received = 0;
    // errno as it was right after the failing call, kept because curl's own work may change it
    // before the error is reported.
    int write_error = 0;
    bool file_failed = false;

    // Settles the final response: its status and length go to the caller, and an accepted
    // body gets its emptied file.
    bool begin_body() {
        // Set before anything can fail, so that on_head is not asked a second time once the
        // transfer has ended.
        head_seen = true;
        ResponseHead head;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
        if (content_length) {
            head.content_length = content_length->text;
            head.expected_length = content_length->bytes;
        }
        if (events->on_head && !events->on_head(head)) {
            refused = true;
            return false;
        }
        // The file is created only after on_head accepted, so a refused response leaves a file
        // already there untouched.
        output.reset(create_plain_file(*file));
        if (!output) {
            write_error = errno;
            file_failed = true;
            return false;
        }
        return true;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Each response of a redirect chain starts with its status line; only the last one counts.
    if (line.starts_with("HTTP/")) {
        transfer->content_length.reset();
    } else if (starts_with_ignoring_case(line, "content-length:")) {
        // 15 is the length of "content-length:", so only the value is passed on.
        transfer->content_length = read_content_length(line.substr(15));
    }
    return size * count;
}

// Returning a number other than the length received makes curl abort the transfer; that is how a
// refusal or a failed write stops it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer->head_seen && !transfer->begin_body()) return 0;
    if (length == 0) return 0;
    if (std::fwrite(data, 1, length, transfer->output.get()) != length) {
        transfer->write_error = errno;
        transfer->file_failed = true;
        return 0;
    }
    transfer->received += length;
    if (transfer->events->on_chunk) transfer->events->on_chunk(transfer->received);
    return length;
}

// A nonzero return makes curl end with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

}  // namespace

ContentLength read_content_length(std::string_view raw_value) {
    ContentLength length{.text = std::string(trim(raw_value, " \t\r\n"))};
    const char* end = length.text.data() + length.text.size();
    const auto parsed = std::from_chars(length.text.data(), end, length.bytes);
    // The whole text must be digits: "1234" gives 1234, while "12a" parses as 12 but stops before
    // the end and is set back to 0. A number too large for 64 bits gives 0 as well.
    if (parsed.ec != std::errc() || parsed.ptr != end) length.bytes = 0;
    return length;
}

DownloadResult download_to_file(const std::string& address, const std::filesystem::path& file,
                                const DownloadOptions& options, const DownloadEvents& events,
                                const std::atomic<bool>& cancel) {
    initialise_curl_once();
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) throw LauncherError("download", address, "cannot start a transfer");
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.handle = curl;
    transfer.file = &file;
    transfer.events = &events;
    transfer.cancel = &cancel;
    char error_text[CURL_ERROR_SIZE] = "";
    const std::string ca_file = path_text(options.ca_file);

    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are held to https too, so a server cannot send the transfer on to an unencrypted
    // address.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes curl check that the certificate was issued for the host being contacted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        // Windows (Schannel) fails a certificate whose revocation it cannot check, which is every
        // one of a private authority without revocation lists. Elsewhere the option is ignored.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    }
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, chunk_size);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeouts.connect.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.timeouts.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.timeouts.low_speed_period.count()));
    // Keeps curl from using signals for its timeouts, which would affect the whole process when
    // several threads run.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress reports are off by default; without this on_progress would not be called and
    // `cancel` would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // An HTTP error status still counts as success for curl here, so judging the status is left to
    // on_head.
    const CURLcode result = curl_easy_perform(curl);
    // The order of these checks matters: a refusal and a failed file both reach curl as a write
    // error, so their flags are read before the general failure below, which would hide the real
    // reason.
    if (transfer.refused) return DownloadResult::refused;
    if (result == CURLE_ABORTED_BY_CALLBACK && cancel.load()) return DownloadResult::cancelled;
    if (transfer.file_failed) throw LauncherError("write", file, system_reason(transfer.write_error));
    if (result != CURLE_OK) {
        // curl does not fill the buffer for every error, hence the general text for the code as a
        // fallback.
        throw LauncherError("download", address, error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
    }
    // An empty body never reaches the write callback: settle the response here.
    if (!transfer.head_seen && !transfer.begin_body()) {
        if (transfer.refused) return DownloadResult::refused;
        throw LauncherError("write", file, system_reason(transfer.write_error));
    }
    // Closing flushes what is still buffered, so a full disk may show only here. release() hands
    // over the file first, since the deleter would ignore the result and close it a second time.
    if (std::fclose(transfer.output.release()) != 0) throw LauncherError("write", file, system_reason(errno));
    return DownloadResult::complete;
}
