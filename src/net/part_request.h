#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "net/download.h"
#include "net/https_transfer.h"

// What a ranged answer says of itself, once its headers are all in.
struct PartHead {
    long status = 0;
    ResponseHeaders headers;
    std::optional<ContentRange> range;

    std::string validator() const { return range_validator(headers); }
};

// One Range request after another on a handle of its own (the connection kept between them).
// Each head is judged by `accept` before any byte of its body goes to `take`; an answer it refuses
// is never read further.
class PartRequest {
  public:
    using Accept = std::function<bool(const PartHead&)>;
    using Take = std::function<bool(const char* data, std::size_t length)>;

    enum class End { complete, refused, cancelled, ended_early, failed };

    // `stop`, when given, ends a transfer as `cancel` does. `context` names a failure to start.
    PartRequest(const std::string& address, const DownloadOptions& options, const std::atomic<bool>& cancel,
                const std::atomic<bool>* stop, const std::string& context = "download");

    // `range` as the Range header takes it after "bytes=": "100-199", "-4096". `if_range` is sent
    // when not empty. A `take` that returns false ends the transfer as `failed`.
    End perform(const std::string& range, const std::string& if_range, Accept accept, Take take);

    const PartHead& head() const { return head_; }
    // Why the last transfer ended early or failed.
    const std::string& failure() const { return failure_; }

  private:
    bool stopped() const { return stop_ != nullptr && stop_->load(); }
    bool take_head();

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const std::atomic<bool>& cancel_;
    const std::atomic<bool>* stop_;
    const EasyHandle handle_;
    Accept accept_;
    Take take_;
    PartHead head_;
    bool head_taken_ = false;
    bool refused_ = false;
    bool taker_failed_ = false;
    std::string failure_;
    char error_text_[CURL_ERROR_SIZE] = "";
};
