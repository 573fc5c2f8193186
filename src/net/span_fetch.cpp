/*
 * Fetches parts of one remote body: its end, a list of spans on several threads, or a single
 * range. Each goes through PartRequest, with an accept that checks the head against what was asked
 * and a take that passes the bytes on. The end fetched first supplies the length and validator
 * that a RangedBody carries, and the span requests are checked against both. The threads of a span
 * fetch share one SpanFetch, where the first failure or refusal sets stop_ and the others leave;
 * the outcome is read after they are joined.
 */
#include "net/span_fetch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "net/https_transfer.h"
#include "net/part_request.h"
#include "platform/ascii_text.h"
#include "platform/launcher_error.h"

namespace {

// The spans of one fetch shared by its threads: the next one to take, the sink behind its lock,
// and the first end other than completion, which stops the rest.
class SpanFetch {
  public:
    SpanFetch(const RangedBody& body, const std::vector<ByteSpan>& spans, const DownloadOptions& options,
              const SpanSink& sink, const SpanEvents& events, const std::atomic<bool>& cancel)
        : body_(body), spans_(spans), options_(options), sink_(sink), events_(events), cancel_(cancel) {}

    void run_thread() {
        // An exception that left a thread's function would end the process, so it is stored here
        // and thrown again by result on the calling thread.
        try {
            // One request object for all the spans a thread takes, so its connection can be used
            // again.
            PartRequest request(body_.address, options_, cancel_, &stop_);
            for (;;) {
                // The atomic step gives each index to one thread. The counter runs past the end,
                // once for each thread that finds nothing left.
                const std::size_t next = next_.fetch_add(1);
                if (next >= spans_.size() || stop_.load() || cancel_.load()) return;
                if (!fetch_span(request, spans_[next])) return;
            }
        } catch (...) {
            end_with(std::current_exception());
        }
    }

    SpanResult result() {
        // Read without the lock, so only after the threads are joined. A failure outranks a
        // refusal, and a cancel set after the last span still counts as cancelled.
        if (failure_) std::rethrow_exception(failure_);
        if (refused_) return SpanResult::refused;
        return cancel_.load() ? SpanResult::cancelled : SpanResult::complete;
    }

  private:
    // False when the fetch is to stop.
    bool fetch_span(PartRequest& request, const ByteSpan& span) {
        const RetryPolicy& policy = options_.retries;
        // One try more than there are pauses: four pauses allow five tries that bring nothing.
        const int budget = static_cast<int>(policy.pauses.size()) + 1;
        // Bytes of this span already in the sink, kept over the tries: for a span of 1000 bytes at
        // 5000 with 300 received, the next try asks for 5300-5999.
        std::uint64_t received = 0;
        int spent = 0;
        for (int attempt = 1;; ++attempt) {
            const std::uint64_t first = span.first + received;
            const std::uint64_t last = span.first + span.length - 1;
            const std::uint64_t received_before = received;
            std::uint64_t at = first;
            const auto accept = [&](const PartHead& head) {
                // The server may send less than asked, since the next try fetches the rest, but it
                // must start at the right byte. A total that is missing or differs means another
                // body and is refused.
                return head.status == 206 && head.range && head.range->first == first && head.range->last <= last &&
                       head.range->total == body_.length && same_body(head);
            };
            const auto take = [&](const char* data, std::size_t length) {
                // Clips what runs past the span, so the sink is not handed bytes that belong to
                // another one; the surplus is dropped and the transfer goes on.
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
                    // A completed transfer may still be short, because accept allows a range that
                    // ends early; that counts as an early end and is tried again.
                    if (received == span.length) return true;
                    break;
                case PartRequest::End::refused:
                    refuse();
                    return false;
                case PartRequest::End::cancelled:
                    return false;
                case PartRequest::End::failed:
                    // deliver returns false only with stop_ set, and the cause is then already
                    // recorded. Any other failure is thrown at once, without a retry.
                    if (stop_.load()) return false;
                    fail(request.failure(), attempt);
                case PartRequest::End::ended_early:
                    break;
            }
            const std::string reason = end == PartRequest::End::complete
                                           ? "the server's part ended at byte " + std::to_string(first + received) +
                                                 " of the span up to " + std::to_string(last + 1)
                                           : request.failure();
            // The first try is always spent, even if it brought bytes; later ones are spent only
            // when they brought none.
            const bool brought_bytes = attempt > 1 && received > received_before;
            if (!brought_bytes) ++spent;
            // With four pauses, tries that bring nothing end at the fifth. Tries that bring bytes
            // are bounded by most_tries alone.
            if (policy.pauses.empty() || spent == budget || attempt >= policy.most_tries) fail(reason, attempt);
            const std::chrono::milliseconds pause =
                policy.pauses[brought_bytes ? 0 : static_cast<std::size_t>(spent - 1)];
            if (events_.on_retry) {
                // The same lock guards the sink and on_fetched, so the caller's callbacks do not
                // run at the same time on two threads.
                std::lock_guard lock(mutex_);
                events_.on_retry({.next_try = attempt + 1,
                                  .tries = std::min(policy.most_tries, attempt + budget - spent),
                                  .received = received,
                                  .pause = pause,
                                  .reason = reason});
            }
            // The wait looks only at cancel_, so a stop by another thread is checked for after it.
            const bool waited = policy.wait ? policy.wait(pause, cancel_) : pause_unless_cancelled(pause, cancel_);
            if (!waited || cancel_.load() || stop_.load()) return false;
        }
    }

    // A part that names a validator must name the body's own.
    bool same_body(const PartHead& head) const {
        const std::string validator = head.validator();
        // An answer without a validator passes on its range and total alone. The date is compared
        // as well because the body may be known by its date while this answer also has a strong
        // ETag, which validator() prefers.
        return validator.empty() || validator == body_.validator || head.headers.last_modified == body_.validator;
    }

    bool deliver(std::uint64_t offset, const char* data, std::size_t length) {
        std::lock_guard lock(mutex_);
        // stop_ is set under this lock, so once an end is recorded no further bytes reach the
        // sink.
        if (stop_.load()) return false;
        try {
            sink_(offset, data, length);
        } catch (...) {
            // Cannot overwrite an earlier failure: one is stored only together with stop_, which
            // was still false under this lock.
            failure_ = std::current_exception();
            stop_.store(true);
            return false;
        }
        // Counts over all spans and threads. A retry starts behind the bytes already delivered, so
        // none are counted twice.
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
        // Only the first failure is kept; those of threads that end later are dropped.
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
    // Guards the three fields below and keeps calls to the sink and the events one at a time.
    std::mutex mutex_;
    std::uint64_t fetched_ = 0;
    bool refused_ = false;
    std::exception_ptr failure_;
};

}  // namespace

std::optional<BodyEnd> fetch_body_end(const std::string& address, std::uint64_t length, const DownloadOptions& options,
                                      const std::atomic<bool>& cancel) {
    // A range of the last 0 bytes asks for nothing a server could send.
    if (length == 0) return std::nullopt;
    initialise_curl_once();
    BodyEnd end;
    end.body.address = address;
    const auto accept = [&](const PartHead& head) {
        // The total and a validator are required because later span requests depend on both.
        if (head.status != 206 || !head.range || !head.range->total || head.validator().empty()) return false;
        const std::uint64_t total = *head.range->total;
        // A body shorter than the end asked for comes whole. The last 4096 of 10000 bytes must be
        // 5904-9999; of 1000 bytes, 0-999.
        const std::uint64_t asked = std::min(length, total);
        if (head.range->last + 1 != total || head.range->last + 1 - head.range->first != asked) return false;
        end.body.length = total;
        end.body.validator = head.validator();
        end.offset = head.range->first;
        return true;
    };
    const auto take = [&](const char* data, std::size_t size) {
        // Never keeps more than the content-range promised, however much the server sends.
        end.bytes.append(data, std::min<std::uint64_t>(size, end.body.length - end.offset - end.bytes.size()));
        return true;
    };
    try {
        PartRequest request(address, options, cancel, nullptr);
        // The leading minus asks for the last bytes, so the body's length need not be known
        // beforehand.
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
    // The calling thread counts as one: 8 in flight with 3 spans start two more. With no spans, or
    // 0 in flight, it works alone.
    const std::size_t threads = std::max<std::size_t>(1, std::min(in_flight, spans.size()));
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < threads; ++i) others.emplace_back([&] { fetch.run_thread(); });
    fetch.run_thread();
    // The threads use fetch and the caller's references, so all must be done before this returns.
    for (std::thread& thread : others) thread.join();
    return fetch.result();
}

bool fetch_range(const std::string& address, const RangeRequest& request, const DownloadOptions& options,
                 const std::function<bool(std::string_view bytes)>& take, const std::atomic<bool>& cancel,
                 std::optional<std::uint64_t>* whole_length) {
    initialise_curl_once();
    // Inclusive, so a length of 0 would wrap; the request has to ask for at least 1 byte.
    const std::uint64_t last = request.first + request.length - 1;
    std::string refusal;  // why the answer is not the part asked for
    std::optional<std::uint64_t> total;
    std::uint64_t taken = 0;
    bool gave_up = false;
    const auto accept = [&](const PartHead& head) {
        if (head.status != 206) {
            refusal = "the server answered " + std::to_string(head.status) + ", not 206, to a request for a part";
            return false;
        }
        if (!head.range || head.range->first != request.first || head.range->last != last) {
            refusal = "the server sent another part than the one asked for (content-range \"" +
                      printable_text(head.headers.content_range.value_or("")) + "\")";
            return false;
        }
        total = head.range->total;
        return true;
    };
    const auto take_part = [&](const char* data, std::size_t length) {
        if (taken + length > request.length) {
            // perform reports this only as failed with no reason, so the text is kept here and
            // looked at first below.
            refusal = "the server sent more than the part asked for";
            return false;
        }
        taken += length;
        gave_up = !take(std::string_view(data, length));
        return !gave_up;
    };
    PartRequest part(address, options, cancel, nullptr, "fetch part");
    // Asked once: an early end is not tried again here, unlike in fetch_span.
    const PartRequest::End end =
        part.perform(std::to_string(request.first) + "-" + std::to_string(last), request.validator, accept, take_part);
    if (!refusal.empty()) throw LauncherError(FailureKind::server_refused, "fetch part", address, refusal);
    // After gave_up the end is failed, so it has to be tested before the ends that throw.
    if (gave_up || end == PartRequest::End::cancelled) return false;
    if (end != PartRequest::End::complete) {
        throw LauncherError(FailureKind::connection, "fetch part", address, part.failure());
    }
    if (whole_length != nullptr) *whole_length = total;
    // The head promised the exact part, but the body can still complete short of it; whole_length
    // is already set by then.
    if (taken != request.length) {
        throw LauncherError(
            FailureKind::connection, "fetch part", address,
            "the part ended after " + std::to_string(taken) + " of " + std::to_string(request.length) + " bytes");
    }
    return true;
}
