#include "net/span_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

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

// What a ranged answer says of itself; each response of a redirect chain starts it anew.
struct PartHead {
    long status = 0;
    std::optional<ContentRange> range;
    std::string etag;
    std::string last_modified;

    // As download_to_file keeps it: a weak ETag would match a release of other bytes.
    std::string validator() const {
        if (!etag.empty() && !etag.starts_with("W/")) return etag;
        return last_modified;
    }
};

// One Range request on a handle of its own. The head is judged by `accept` before any byte of
// the body goes to `take`; an answer it refuses is never read further.
class PartRequest {
  public:
    using Accept = std::function<bool(const PartHead&)>;
    using Take = std::function<bool(const char* data, std::size_t length)>;

    enum class End { complete, refused, cancelled, ended_early, failed };

    PartRequest(const std::string& address, const DownloadOptions& options, const std::atomic<bool>& cancel,
                const std::atomic<bool>* stop)
        : cancel_(cancel), stop_(stop), handle_(curl_easy_init()) {
        if (!handle_) throw LauncherError("download", address, "cannot start a transfer");
        CURL* curl = handle_.get();
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        set_https_options(curl, options);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 81920L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text_);
    }

    // `range` as the Range header takes it after "bytes=": "100-199", "-4096".
    End perform(const std::string& range, const std::string& if_range, Accept accept, Take take) {
        CURL* curl = handle_.get();
        std::unique_ptr<curl_slist, HeaderListFree> request_headers;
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
        error_text_[0] = '\0';
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        if (taker_failed_) return End::failed;
        if (refused_) return End::refused;
        if (result == CURLE_ABORTED_BY_CALLBACK && (cancel_.load() || stopped())) return End::cancelled;
        // An empty body never reaches the write callback: its head is judged here.
        if (result == CURLE_OK && !head_taken_ && !take_head()) return End::refused;
        if (result == CURLE_OK) return End::complete;
        failure_ = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result);
        curl_off_t connected = 0;
        curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &connected);
        return ended_early(result) && connected > 0 ? End::ended_early : End::failed;
    }

    const PartHead& head() const { return head_; }
    const std::string& failure() const { return failure_; }

  private:
    bool stopped() const { return stop_ != nullptr && stop_->load(); }

    bool take_head() {
        head_taken_ = true;
        curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &head_.status);
        if (!accept_(head_)) {
            refused_ = true;
            return false;
        }
        return true;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* request = static_cast<PartRequest*>(user);
        const std::string_view line(data, size * count);
        PartHead& head = request->head_;
        const auto value = [&](std::size_t name_length) {
            return std::string(trim(line.substr(name_length), " \t\r\n"));
        };
        if (line.starts_with("HTTP/")) {
            head = {};
        } else if (starts_with_ignoring_case(line, "content-range:")) {
            head.range = read_content_range(line.substr(14));
        } else if (starts_with_ignoring_case(line, "etag:")) {
            head.etag = value(5);
        } else if (starts_with_ignoring_case(line, "last-modified:")) {
            head.last_modified = value(14);
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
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

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* request = static_cast<PartRequest*>(user);
        return request->cancel_.load() || request->stopped() ? 1 : 0;
    }

    const std::atomic<bool>& cancel_;
    const std::atomic<bool>* stop_;
    const std::unique_ptr<CURL, EasyCleanup> handle_;
    Accept accept_;
    Take take_;
    PartHead head_;
    bool head_taken_ = false;
    bool refused_ = false;
    bool taker_failed_ = false;
    std::string failure_;
    char error_text_[CURL_ERROR_SIZE] = "";
};

// The spans of one fetch shared by its threads: the next one to take, the sink behind its lock,
// and the first end other than completion, which stops the rest.
class SpanFetch {
  public:
    SpanFetch(const RangedBody& body, const std::vector<ByteSpan>& spans, const DownloadOptions& options,
              const SpanSink& sink, const SpanEvents& events, const std::atomic<bool>& cancel)
        : body_(body), spans_(spans), options_(options), sink_(sink), events_(events), cancel_(cancel) {}

    void run_thread() {
        try {
            PartRequest request(body_.address, options_, cancel_, &stop_);
            for (;;) {
                const std::size_t next = next_.fetch_add(1);
                if (next >= spans_.size() || stop_.load() || cancel_.load()) return;
                if (!fetch_span(request, spans_[next])) return;
            }
        } catch (...) {
            end_with(std::current_exception());
        }
    }

    SpanResult result() {
        if (failure_) std::rethrow_exception(failure_);
        if (refused_) return SpanResult::refused;
        return cancel_.load() ? SpanResult::cancelled : SpanResult::complete;
    }

  private:
    // False when the fetch is to stop.
    bool fetch_span(PartRequest& request, const ByteSpan& span) {
        const RetryPolicy& policy = options_.retries;
        const int budget = static_cast<int>(policy.pauses.size()) + 1;
        std::uint64_t received = 0;
        int spent = 0;
        for (int attempt = 1;; ++attempt) {
            const std::uint64_t first = span.first + received;
            const std::uint64_t last = span.first + span.length - 1;
            const std::uint64_t received_before = received;
            std::uint64_t at = first;
            const auto accept = [&](const PartHead& head) {
                return head.status == 206 && head.range && head.range->first == first && head.range->last <= last &&
                       head.range->total == body_.length && same_body(head);
            };
            const auto take = [&](const char* data, std::size_t length) {
                const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, last + 1 - at));
                if (wanted == 0) return true;
                if (!deliver(at, data, wanted)) return false;
                at += wanted;
                received += wanted;
                return true;
            };
            const PartRequest::End end =
                request.perform(std::to_string(first) + "-" + std::to_string(last), body_.validator, accept, take);
            switch (end) {
                case PartRequest::End::complete:
                    if (received == span.length) return true;
                    break;
                case PartRequest::End::refused:
                    refuse();
                    return false;
                case PartRequest::End::cancelled:
                    return false;
                case PartRequest::End::failed:
                    if (stop_.load()) return false;
                    fail(request.failure(), attempt);
                case PartRequest::End::ended_early:
                    break;
            }
            const std::string reason = end == PartRequest::End::complete
                                           ? "the server's part ended at byte " + std::to_string(first + received) +
                                                 " of the span up to " + std::to_string(last + 1)
                                           : request.failure();
            const bool brought_bytes = attempt > 1 && received > received_before;
            if (!brought_bytes) ++spent;
            if (policy.pauses.empty() || spent == budget || attempt >= policy.most_tries) fail(reason, attempt);
            const std::chrono::milliseconds pause =
                policy.pauses[brought_bytes ? 0 : static_cast<std::size_t>(spent - 1)];
            if (events_.on_retry) {
                std::lock_guard lock(mutex_);
                events_.on_retry({.next_try = attempt + 1,
                                  .tries = std::min(policy.most_tries, attempt + budget - spent),
                                  .received = received,
                                  .pause = pause,
                                  .reason = reason});
            }
            const bool waited = policy.wait ? policy.wait(pause, cancel_) : pause_unless_cancelled(pause, cancel_);
            if (!waited || cancel_.load() || stop_.load()) return false;
        }
    }

    // A part that names a validator must name the body's own.
    bool same_body(const PartHead& head) const {
        const std::string validator = head.validator();
        return validator.empty() || validator == body_.validator || head.last_modified == body_.validator;
    }

    bool deliver(std::uint64_t offset, const char* data, std::size_t length) {
        std::lock_guard lock(mutex_);
        if (stop_.load()) return false;
        try {
            sink_(offset, data, length);
        } catch (...) {
            failure_ = std::current_exception();
            stop_.store(true);
            return false;
        }
        fetched_ += length;
        if (events_.on_fetched) events_.on_fetched(fetched_);
        return true;
    }

    void refuse() {
        std::lock_guard lock(mutex_);
        refused_ = true;
        stop_.store(true);
    }

    [[noreturn]] void fail(const std::string& reason, int attempt) const {
        throw LauncherError(FailureKind::connection, "download", body_.address,
                            attempt == 1 ? reason : reason + " (tried " + std::to_string(attempt) + " times)");
    }

    void end_with(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = failure;
        stop_.store(true);
    }

    const RangedBody& body_;
    const std::vector<ByteSpan>& spans_;
    const DownloadOptions& options_;
    const SpanSink& sink_;
    const SpanEvents& events_;
    const std::atomic<bool>& cancel_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::uint64_t fetched_ = 0;
    bool refused_ = false;
    std::exception_ptr failure_;
};

}  // namespace

std::optional<BodyEnd> fetch_body_end(const std::string& address, std::uint64_t length, const DownloadOptions& options,
                                      const std::atomic<bool>& cancel) {
    if (length == 0) return std::nullopt;
    initialise_curl_once();
    BodyEnd end;
    end.body.address = address;
    const auto accept = [&](const PartHead& head) {
        if (head.status != 206 || !head.range || !head.range->total || head.validator().empty()) return false;
        const std::uint64_t total = *head.range->total;
        const std::uint64_t asked = std::min(length, total);
        if (head.range->last + 1 != total || head.range->last + 1 - head.range->first != asked) return false;
        end.body.length = total;
        end.body.validator = head.validator();
        end.offset = head.range->first;
        return true;
    };
    const auto take = [&](const char* data, std::size_t size) {
        end.bytes.append(data, std::min<std::uint64_t>(size, end.body.length - end.offset - end.bytes.size()));
        return true;
    };
    try {
        PartRequest request(address, options, cancel, nullptr);
        if (request.perform("-" + std::to_string(length), {}, accept, take) != PartRequest::End::complete) {
            return std::nullopt;
        }
    } catch (const LauncherError&) {
        return std::nullopt;
    }
    if (end.body.length == 0 || end.bytes.size() != end.body.length - end.offset) return std::nullopt;
    return end;
}

SpanResult fetch_spans(const RangedBody& body, const std::vector<ByteSpan>& spans, const DownloadOptions& options,
                       const SpanSink& sink, const SpanEvents& events, const std::atomic<bool>& cancel,
                       std::size_t in_flight) {
    initialise_curl_once();
    SpanFetch fetch(body, spans, options, sink, events, cancel);
    const std::size_t threads = std::max<std::size_t>(1, std::min(in_flight, spans.size()));
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < threads; ++i) others.emplace_back([&] { fetch.run_thread(); });
    fetch.run_thread();
    for (std::thread& thread : others) thread.join();
    return fetch.result();
}
