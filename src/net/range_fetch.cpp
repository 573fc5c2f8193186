/*
 * Fetches one byte span of a body in a single request and passes it on as it arrives. fetch_range
 * puts a RangeTransfer on its stack and hands its address to libcurl; the header callback keeps
 * the content-range, and the first body bytes trigger the check of status and range before
 * anything is delivered. The callbacks record why they stopped in the transfer, and fetch_range
 * turns that record and the result code into a return value or an exception.
 */
#include "net/range_fetch.h"

#include <memory>

#include "net/https_transfer.h"
#include "platform/ascii_text.h"
#include "platform/launcher_error.h"

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The answer being read; each response of a redirect chain starts it anew.
struct RangeTransfer {
    RangeTransfer(CURL* handle, const RangeRequest& asked, const std::function<bool(std::string_view)>& taker,
                  const std::atomic<bool>& cancelled)
        : request(asked), take(taker), cancel(cancelled), curl(handle) {}

    // These are borrowed from the caller of fetch_range, which is enough because the transfer does
    // not outlive that call.
    const RangeRequest& request;
    const std::function<bool(std::string_view)>& take;
    const std::atomic<bool>& cancel;
    CURL* curl;
    std::string content_range;
    std::optional<std::uint64_t> total;
    // Not empty once the answer is refused; fetch_range then throws with this text, whatever
    // libcurl returned.
    std::string refusal;  // why the answer is not the part asked for
    std::uint64_t taken = 0;
    // Set at the first body bytes, so the head is judged once; still false after the transfer when
    // no body came.
    bool checked = false;
    bool gave_up = false;

    // Whether the final answer is the part asked for, once its headers are all in.
    bool answer_is_the_part(CURL* curl) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 206) {
            refusal = "the server answered " + std::to_string(status) + ", not 206, to a request for a part";
            return false;
        }
        const std::optional<ContentRange> part = read_content_range(content_range);
        // Both ends of a range are inclusive: 50 bytes from 100 end at 149. A length of 0 would
        // wrap below the first byte, hence the minimum of 1.
        const std::uint64_t last = request.first + request.length - 1;
        if (!part || part->first != request.first || part->last != last) {
            refusal = "the server sent another part than the one asked for (content-range \"" +
                      printable_text(content_range) + "\")";
            return false;
        }
        // Stays empty when the content-range leaves the whole length open.
        total = part->total;
        return true;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<RangeTransfer*>(user);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A content-range from a redirect must not be taken for the final answer's.
            transfer->content_range.clear();
        } else if (starts_with_ignoring_case(line, "content-range:")) {
            transfer->content_range = std::string(trim(line.substr(14), " \t\r\n"));
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<RangeTransfer*>(user);
        const std::size_t length = size * count;
        if (!transfer->checked) {
            transfer->checked = true;
            // Returning less than was given makes libcurl end the transfer, so a refused body is
            // not downloaded.
            if (!transfer->answer_is_the_part(transfer->curl)) return 0;
        }
        if (!transfer->refusal.empty()) return 0;
        // The piece that goes over is refused as a whole: with 100 bytes asked and 60 taken, a
        // piece of 50 is not passed on, not even its first 40 bytes.
        if (transfer->taken + length > transfer->request.length) {
            transfer->refusal = "the server sent more than the part asked for";
            return 0;
        }
        // Counted before the taker is asked, so a piece it turns down is included; that does no
        // harm, since fetch_range returns on gave_up before it compares the count.
        transfer->taken += length;
        if (!transfer->take(std::string_view(data, length))) {
            transfer->gave_up = true;
            return 0;
        }
        return length;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A value other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which
        // fetch_range reads as a cancel.
        return static_cast<RangeTransfer*>(user)->cancel.load() ? 1 : 0;
    }
};

}  // namespace

bool fetch_range(const std::string& address, const RangeRequest& request, const DownloadOptions& options,
                 const std::function<bool(std::string_view bytes)>& take, const std::atomic<bool>& cancel,
                 std::optional<std::uint64_t>* whole_length) {
    initialise_curl_once();
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) throw LauncherError("fetch part", address, "cannot start a transfer");
    CURL* curl = handle.get();

    RangeTransfer transfer(curl, request, take, cancel);
    // The Range header takes inclusive ends: first 100 and length 50 give "100-149".
    const std::string range = std::to_string(request.first) + "-" + std::to_string(request.first + request.length - 1);
    std::unique_ptr<curl_slist, HeaderListFree> headers;
    if (!request.validator.empty()) {
        headers.reset(curl_slist_append(nullptr, ("If-Range: " + request.validator).c_str()));
    }
    char error_text[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    set_https_options(curl, options);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, RangeTransfer::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, RangeTransfer::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, RangeTransfer::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(curl);
    // A refusal or a taker that gave up also makes libcurl fail, with a write error. Both are
    // looked at before the result code, or they would be reported as a broken connection.
    if (!transfer.refusal.empty()) {
        throw LauncherError(FailureKind::server_refused, "fetch part", address, transfer.refusal);
    }
    if (transfer.gave_up) return false;
    if (result == CURLE_ABORTED_BY_CALLBACK && cancel.load()) return false;
    if (result != CURLE_OK) {
        throw LauncherError(FailureKind::connection, "fetch part", address,
                            error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
    }
    // An answer without a body (a 200 of nothing, a 206 of nothing) never reached the check.
    if (!transfer.checked && !transfer.answer_is_the_part(curl)) {
        throw LauncherError(FailureKind::server_refused, "fetch part", address, transfer.refusal);
    }
    // Set before the length check, so the caller has the whole length even when a short part
    // throws.
    if (whole_length != nullptr) *whole_length = transfer.total;
    // libcurl can end without an error on a body that is too short, for instance when the server
    // gave no matching content-length, so the count decides.
    if (transfer.taken != request.length) {
        throw LauncherError(FailureKind::connection, "fetch part", address,
                            "the part ended after " + std::to_string(transfer.taken) + " of " +
                                std::to_string(request.length) + " bytes");
    }
    return true;
}
