#include "net/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include "net/https_transfer.h"
#include "net/resume_record.h"
#include "platform/ascii_text.h"
#include "platform/launcher_error.h"
#include "platform/plain_file.h"

namespace {

constexpr long chunk_size = 81920;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// One download across its tries: the file stays open between them, so that a part that follows on
// is appended where the last try stopped.
class Download {
  public:
    Download(CURL* handle, const std::string& address, const std::filesystem::path& file,
             const std::filesystem::path& resume_record, const DownloadEvents& events, const std::atomic<bool>& cancel)
        : handle_(handle),
          address_(address),
          file_(file),
          resume_record_(resume_record),
          events_(events),
          cancel_(cancel) {}

    // Takes up the bytes the file kept of this address's body from an earlier download, when its
    // record vouches for them: the first try then asks for the rest.
    void keep_earlier_body() {
        if (resume_record_.empty()) return;
        const std::optional<ResumeRecord> record = read_resume_record(resume_record_);
        if (!record || record->address != address_) return;
        std::error_code error;
        const auto status = std::filesystem::symlink_status(file_, error);
        if (error || !std::filesystem::is_regular_file(status)) return;
        const std::uintmax_t size = std::filesystem::file_size(file_, error);
        if (error || size == 0) return;
        received_ = size;
        validator_ = record->validator;
    }

    // How a try ended.
    enum class TryEnd { complete, refused, cancelled, ended_early, failed };

    TryEnd try_once() {
        CURL* curl = handle_;
        asked_from_ = resumable();
        const std::string range = std::to_string(asked_from_) + "-";
        HeaderList request_headers;
        if (asked_from_ > 0) {
            request_headers.reset(curl_slist_append(nullptr, ("If-Range: " + validator_).c_str()));
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request_headers.get());
        headers_ = {};
        body_begun_ = false;
        part_ = false;
        try_failure_.clear();
        error_text_[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text_);

        const CURLcode result = curl_easy_perform(curl);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        if (refused_) return TryEnd::refused;
        if (result == CURLE_ABORTED_BY_CALLBACK && cancel_.load()) return TryEnd::cancelled;
        if (file_failed_) return TryEnd::failed;
        if (already_complete_) return TryEnd::complete;
        if (!try_failure_.empty()) return TryEnd::ended_early;
        // libcurl keeps a header line in a buffer of bounded size and, when a line outgrows it,
        // reports running out of memory.
        if (result == CURLE_OUT_OF_MEMORY && !body_begun_) {
            try_failure_ = "the server's response headers are too large";
            return TryEnd::failed;
        }
        if (result != CURLE_OK) {
            try_failure_ = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result);
            curl_off_t connected = 0;
            curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &connected);
            return ended_early(result) && connected > 0 ? TryEnd::ended_early : TryEnd::failed;
        }
        // An empty body never reaches the write callback: settle the response here.
        if (!body_begun_ && !begin_body()) {
            if (refused_) return TryEnd::refused;
            if (already_complete_) return TryEnd::complete;
            return file_failed_ ? TryEnd::failed : TryEnd::ended_early;
        }
        // A part may end before the whole body does: the rest is asked for by the next try.
        if (part_ && expected_ > 0 && received_ < expected_) {
            try_failure_ =
                "the server's part ended at byte " + std::to_string(received_) + " of " + std::to_string(expected_);
            return TryEnd::ended_early;
        }
        return TryEnd::complete;
    }

    // Closes the complete file: there is nothing left to resume.
    void finish() {
        if (std::fclose(output_.release()) != 0) throw LauncherError("write", file_, system_error_code(errno));
        forget_validator();
    }

    // The failure of try `attempt`, which is not tried again.
    [[noreturn]] void fail(const std::string& address, int attempt) const {
        if (file_failed_) throw LauncherError("write", file_, system_error_code(write_error_));
        throw LauncherError(FailureKind::connection, "download", address, reason_after(attempt));
    }

    // Why try `attempt` ended, and how many tries there were when there was more than one.
    std::string reason_after(int attempt) const {
        return attempt == 1 ? try_failure_ : try_failure_ + " (tried " + std::to_string(attempt) + " times)";
    }

    std::uint64_t received() const { return received_; }
    const std::string& try_failure() const { return try_failure_; }

    // Where the next try starts: after the bytes kept, when they can be vouched for.
    std::uint64_t resumable() const { return validator_.empty() ? 0 : received_; }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        read_header_line(std::string_view(data, size * count), static_cast<Download*>(user)->headers_);
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* download = static_cast<Download*>(user);
        const std::size_t length = size * count;
        if (!download->body_begun_ && !download->begin_body()) return 0;
        if (length == 0) return 0;
        // One plain write, past stdio: a reader of the file (the unpacking that follows the
        // download) sees what on_chunk counts.
        if (!write_plain(download->output_.get(), data, length)) {
            download->write_error_ = errno;
            download->file_failed_ = true;
            return 0;
        }
        download->received_ += length;
        if (download->events_.on_bytes)
            download->events_.on_bytes(download->received_, download->expected_, data, length);
        if (download->events_.on_chunk) download->events_.on_chunk(download->received_, download->expected_);
        return length;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Download*>(user)->cancel_.load() ? 1 : 0;
    }

  private:
    // Settles the final response of a try, before any of its body is written: whether it is taken,
    // and where in the file its body goes.
    bool begin_body() {
        body_begun_ = true;
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (!answered_) return begin_first_body(status);
        if (status == 206 && asked_from_ > 0) return continue_body();
        if (status == 416 && asked_from_ > 0 && holds_whole_body()) {
            already_complete_ = true;
            return false;
        }
        if (status == 200) {
            if (events_.before_emptying) events_.before_emptying();
            if (!start_over()) return false;
            if (events_.on_restart) events_.on_restart(expected_);
            return true;
        }
        if (status == 206) {
            try_failure_ = "the server sent a part (206) where the whole body was asked for";
            return false;
        }
        try_failure_ = "the server answered " + std::to_string(status) + " to a retry";
        return false;
    }

    // Gives the final response's head, with its validators, to on_head; false when it is refused.
    bool take_head(ResponseHead& head) {
        head.etag = headers_.etag;
        head.last_modified = headers_.last_modified;
        if (events_.on_head && !events_.on_head(head)) {
            refused_ = true;
            return false;
        }
        answered_ = true;
        return true;
    }

    bool begin_first_body(long status) {
        if (status == 206 && asked_from_ > 0) return resume_earlier_body();
        if (status == 416 && asked_from_ > 0 && holds_whole_body()) return take_earlier_body_whole();
        const bool dropping_kept_bytes = asked_from_ > 0;
        ResponseHead head;
        head.status = status;
        if (headers_.content_length) {
            head.content_length = headers_.content_length->text;
            head.expected_length = headers_.content_length->bytes;
        }
        if (!take_head(head)) return false;
        if (!start_over()) return false;
        if (dropping_kept_bytes && events_.on_restart) events_.on_restart(expected_);
        return true;
    }

    // The first answer of a download that asked for the rest of the body an earlier one kept: a
    // part that follows on is appended to the file as it stands; any other empties it, and the
    // next try asks for the whole body.
    bool resume_earlier_body() {
        const std::optional<ContentRange> part =
            headers_.content_range ? read_content_range(*headers_.content_range) : std::nullopt;
        if (!part || part->first != received_) {
            try_failure_ = "the server sent another part than the rest asked for (content-range \"" +
                           printable_text(headers_.content_range.value_or("")) + "\")";
            if (!start_over()) return false;
            forget_validator();
            if (events_.on_restart) events_.on_restart(0);
            return false;
        }
        ResponseHead head;
        head.status = 206;
        head.resumed_from = received_;
        if (headers_.content_length) head.content_length = headers_.content_length->text;
        if (part->total) {
            head.expected_length = *part->total;
        } else if (headers_.content_length && headers_.content_length->bytes > 0) {
            head.expected_length = received_ + headers_.content_length->bytes;
        }
        if (!take_head(head)) return false;
        if (!append_to_file()) return false;
        expected_ = head.expected_length;
        part_ = true;
        if (events_.on_resume) events_.on_resume(received_);
        return true;
    }

    // The first answer of a download that asked for the rest of the body an earlier one kept
    // says there is no rest: the file holds the whole body.
    bool take_earlier_body_whole() {
        ResponseHead head;
        head.status = 416;
        head.resumed_from = received_;
        head.content_length = "0";
        head.expected_length = received_;
        if (!take_head(head)) return false;
        if (!append_to_file()) return false;
        expected_ = received_;
        already_complete_ = true;
        return false;
    }

    bool append_to_file() {
        output_.reset(open_plain_file_to_append(file_));
        if (output_) return true;
        write_error_ = errno;
        file_failed_ = true;
        return false;
    }

    // A 416 to "bytes=N-" whose content-range gives N as the whole body's length, which agrees
    // with what is known: the bytes kept are all of it.
    bool holds_whole_body() const {
        const std::optional<std::uint64_t> total =
            headers_.content_range ? read_unsatisfied_range(*headers_.content_range) : std::nullopt;
        return total && *total == received_ && (expected_ == 0 || expected_ == *total);
    }

    // The validator of the body the file holds, kept for a later download too.
    void remember_validator(std::string validator) {
        validator_ = std::move(validator);
        if (has_control_character(validator_)) validator_.clear();
        if (resume_record_.empty()) return;
        if (validator_.empty()) {
            remove_resume_record(resume_record_);
        } else {
            write_resume_record(resume_record_, {.address = address_, .validator = validator_});
        }
    }

    void forget_validator() { remember_validator({}); }

    // This response's body from byte 0, in the file emptied for it.
    bool start_over() {
        // Closed first: Windows removes no file that is still open. The record goes before the
        // bytes it vouched for.
        output_.reset();
        if (!resume_record_.empty()) remove_resume_record(resume_record_);
        output_.reset(create_plain_file(file_));
        if (!output_) {
            write_error_ = errno;
            file_failed_ = true;
            return false;
        }
        received_ = 0;
        expected_ = headers_.content_length ? headers_.content_length->bytes : 0;
        remember_validator(range_validator(headers_));
        return true;
    }

    // A 206 to "bytes=N-": appended when its part starts at N and its whole length agrees with
    // what is known; otherwise the file is emptied and the next try asks from byte 0.
    bool continue_body() {
        const std::optional<ContentRange> part =
            headers_.content_range ? read_content_range(*headers_.content_range) : std::nullopt;
        const bool follows_on =
            part && part->first == received_ && (!part->total || expected_ == 0 || *part->total == expected_);
        if (!follows_on) {
            try_failure_ = "the server sent another part than the rest asked for (content-range \"" +
                           printable_text(headers_.content_range.value_or("")) + "\")";
            if (events_.before_emptying) events_.before_emptying();
            if (!start_over()) return false;
            // Nothing of this answer is kept, so nothing of it may be resumed or counted on.
            forget_validator();
            expected_ = 0;
            if (events_.on_restart) events_.on_restart(expected_);
            return false;
        }
        if (part->total) {
            expected_ = *part->total;
        } else if (headers_.content_length && expected_ == 0) {
            expected_ = received_ + headers_.content_length->bytes;
        }
        part_ = true;
        if (events_.on_resume) events_.on_resume(received_);
        return true;
    }

    CURL* const handle_;
    const std::string& address_;
    const std::filesystem::path& file_;
    const std::filesystem::path& resume_record_;
    const DownloadEvents& events_;
    const std::atomic<bool>& cancel_;

    std::unique_ptr<std::FILE, FileCloser> output_;
    bool answered_ = false;  // a first response was taken
    std::uint64_t received_ = 0;
    std::uint64_t expected_ = 0;
    std::string validator_;  // of the body the file holds; empty: a later try asks from byte 0
    bool refused_ = false;
    bool already_complete_ = false;  // a 416 said the file holds the whole body
    bool file_failed_ = false;
    int write_error_ = 0;

    // Of the current try.
    std::uint64_t asked_from_ = 0;
    ResponseHeaders headers_;
    bool body_begun_ = false;
    bool part_ = false;        // the body is a 206's part, appended to the bytes kept
    std::string try_failure_;  // an answer that could not be used, or the transfer's failure
    char error_text_[CURL_ERROR_SIZE] = "";
};

void set_transfer_options(CURL* curl, const DownloadOptions& options, Download& download) {
    set_https_options(curl, options);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, chunk_size);
    set_transfer_callbacks(curl, Download::on_header, Download::on_body, Download::on_progress, &download);
}

}  // namespace

ContentLength read_content_length(std::string_view raw_value) {
    ContentLength length{.text = std::string(trim(raw_value, " \t\r\n"))};
    length.bytes = whole_number(length.text).value_or(0);
    return length;
}

std::optional<ContentRange> read_content_range(std::string_view raw_value) {
    const std::string_view value = trim(raw_value, " \t\r\n");
    if (!starts_with_ignoring_case(value, "bytes ")) return std::nullopt;
    const std::string_view range = trim(value.substr(6));
    const std::size_t dash = range.find('-');
    const std::size_t slash = range.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const std::optional<std::uint64_t> first = whole_number(range.substr(0, dash));
    const std::optional<std::uint64_t> last = whole_number(range.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    const std::string_view total_text = range.substr(slash + 1);
    ContentRange part{.first = *first, .last = *last, .total = std::nullopt};
    if (total_text != "*") {
        part.total = whole_number(total_text);
        if (!part.total || *part.total <= *last) return std::nullopt;
    }
    return part;
}

std::optional<std::uint64_t> read_unsatisfied_range(std::string_view raw_value) {
    const std::string_view value = trim(raw_value, " \t\r\n");
    if (!starts_with_ignoring_case(value, "bytes ")) return std::nullopt;
    const std::string_view range = trim(value.substr(6));
    if (!range.starts_with("*/")) return std::nullopt;
    return whole_number(range.substr(2));
}

DownloadResult download_to_file(const std::string& address, const std::filesystem::path& file,
                                const DownloadOptions& options, const DownloadEvents& events,
                                const std::atomic<bool>& cancel, const std::filesystem::path& resume_record) {
    initialise_curl_once();
    const EasyHandle handle(curl_easy_init());
    if (!handle) throw LauncherError("download", address, "cannot start a transfer");
    CURL* curl = handle.get();

    Download download(curl, address, file, resume_record, events, cancel);
    download.keep_earlier_body();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    set_transfer_options(curl, options, download);

    const RetryPolicy& policy = options.retries;
    const auto& pauses = policy.pauses;
    const int budget = static_cast<int>(pauses.size()) + 1;
    int spent = 0;  // tries that counted against the budget
    for (int attempt = 1;; ++attempt) {
        const std::uint64_t kept_before = download.resumable();
        switch (download.try_once()) {
            case Download::TryEnd::complete:
                download.finish();
                return DownloadResult::complete;
            case Download::TryEnd::refused:
                return DownloadResult::refused;
            case Download::TryEnd::cancelled:
                return DownloadResult::cancelled;
            case Download::TryEnd::failed:
                download.fail(address, attempt);
            case Download::TryEnd::ended_early:
                break;
        }
        // The first try always counts, so that a download that never gets further has the tries
        // the pauses give it.
        const bool brought_bytes = attempt > 1 && download.resumable() > kept_before;
        if (!brought_bytes) ++spent;
        if (pauses.empty() || spent == budget || attempt >= policy.most_tries) download.fail(address, attempt);
        const std::chrono::milliseconds pause = pauses[brought_bytes ? 0 : static_cast<std::size_t>(spent - 1)];
        if (events.on_retry) {
            events.on_retry({.next_try = attempt + 1,
                             .tries = std::min(policy.most_tries, attempt + budget - spent),
                             .received = download.received(),
                             .pause = pause,
                             .reason = download.try_failure()});
        }
        const bool waited = policy.wait ? policy.wait(pause, cancel) : pause_unless_cancelled(pause, cancel);
        if (!waited || cancel.load()) return DownloadResult::cancelled;
    }
}
