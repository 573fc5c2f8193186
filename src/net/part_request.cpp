/*
 * Runs ranged requests on one libcurl handle and turns each outcome into an End. perform resets
 * the state shared with the callbacks and blocks in libcurl; meanwhile header lines fill head_,
 * the first body bytes make take_head ask for a verdict, and accepted bytes go to the taker. A
 * callback can stop libcurl only by its return value, so the reason is left in flags that perform
 * reads afterwards.
 */
#include "net/part_request.h"

#include <string_view>
#include <utility>

#include "platform/launcher_error.h"

PartRequest::PartRequest(const std::string& address, const DownloadOptions& options, const std::atomic<bool>& cancel,
                         const std::atomic<bool>* stop, const std::string& context)
    : cancel_(cancel), stop_(stop), handle_(curl_easy_init()) {
    if (!handle_) throw LauncherError(context, address, "cannot start a transfer");
    CURL* curl = handle_.get();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    set_https_options(curl, options);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 81920L);
    // The handle keeps this object's address for its callbacks, so the object must stay in place;
    // the const unique_ptr member makes it neither copyable nor movable.
    set_transfer_callbacks(curl, on_header, on_body, on_progress, this);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text_);
}

PartRequest::End PartRequest::perform(const std::string& range, const std::string& if_range, Accept accept, Take take) {
    CURL* curl = handle_.get();
    HeaderList request_headers;
    if (!if_range.empty()) request_headers.reset(curl_slist_append(nullptr, ("If-Range: " + if_range).c_str()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request_headers.get());
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    accept_ = std::move(accept);
    take_ = std::move(take);
    head_ = {};
    head_taken_ = false;
    refused_ = false;
    taker_failed_ = false;
    failure_.clear();
    // libcurl fills the buffer only on an error; text left by an earlier request would otherwise
    // pass for this one's reason.
    error_text_[0] = '\0';
    const CURLcode result = curl_easy_perform(curl);
    // The handle only borrows the list, which is freed when perform returns.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    // A body callback that returns 0 shows up as a plain write error, so the flags are read before
    // the result code. failure_ stays empty in both cases.
    if (taker_failed_) return End::failed;
    if (refused_) return End::refused;
    if (result == CURLE_ABORTED_BY_CALLBACK && (cancel_.load() || stopped())) return End::cancelled;
    // An empty body never reaches the write callback: its head is judged here.
    if (result == CURLE_OK && !head_taken_ && !take_head()) return End::refused;
    if (result == CURLE_OK) return End::complete;
    failure_ = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result);
    // The handshake time is 0 if TLS never came up: a time-out while connecting is failed, one in
    // mid-body is ended_early.
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &connected);
    return ended_early(result) && connected > 0 ? End::ended_early : End::failed;
}

bool PartRequest::take_head() {
    // Set before the verdict, so that accept is asked only once in a perform.
    head_taken_ = true;
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &head_.status);
    if (head_.headers.content_range) head_.range = read_content_range(*head_.headers.content_range);
    if (!accept_(head_)) {
        refused_ = true;
        return false;
    }
    return true;
}

std::size_t PartRequest::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    read_header_line(std::string_view(data, size * count), static_cast<PartRequest*>(user)->head_.headers);
    return size * count;
}

std::size_t PartRequest::on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<PartRequest*>(user);
    const std::size_t length = size * count;
    if (!request->head_taken_ && !request->take_head()) return 0;
    if (length == 0) return 0;
    // Nothing may leave a libcurl callback by an exception: the taker says no instead.
    if (!request->take_(data, length)) {
        request->taker_failed_ = true;
        return 0;
    }
    return length;
}

int PartRequest::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* request = static_cast<PartRequest*>(user);
    return request->cancel_.load() || request->stopped() ? 1 : 0;
}
