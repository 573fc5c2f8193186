/*
 * Runs an HTTPS server on a background thread, answers downloads through one replaceable handler
 * per tag, and builds ZIP archives to serve. A single route records the request and looks up its
 * tag's handler under `mutex_`, then runs that handler with the lock released. The serve functions
 * build closures and install them through handle(), so a tag's behaviour can change between
 * requests. httplib calls content providers after the handler has returned, so these closures keep
 * bodies and counters alive by copy or shared pointer.
 */
#include "release_server.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/path_text.h"

namespace fs = std::filesystem;

// Returns only once the server is listening, so a test can send requests straight away; every
// failure to get there throws.
ReleaseServer::ReleaseServer(const fs::path& certificate, const fs::path& key)
    : server_(path_text(certificate).c_str(), path_text(key).c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("test server: certificate or key not usable");
    // The capture takes one path segment, so a tag cannot contain a slash.
    server_.Get(R"(/quillmere/quillmere/releases/download/([^/]+)/file\.zip)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    // A copy leaves the lock before it runs, so a slow handler does not hold up
                    // other requests, and a handler may itself call methods that take `mutex_`.
                    Handler handler;
                    {
                        std::lock_guard lock(mutex_);
                        const std::string tag = request.matches[1];
                        // Recorded before the lookup, so a request that ends in 404 is counted as
                        // well. An absent header is stored as an empty string.
                        requests_[tag].push_back({.range = request.get_header_value("Range"),
                                                  .if_range = request.get_header_value("If-Range")});
                        auto found = handlers_.find(tag);
                        if (found != handlers_.end()) handler = found->second;
                    }
                    if (handler) {
                        handler(request, response);
                    } else {
                        response.status = 404;
                        response.set_content("no such release", "text/plain");
                    }
                });
    // The system picks a free port. Binding comes before the thread starts, so `port_` is settled
    // by the time base() can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server whose loop has not started yet; the destructor would then
    // wait for ever on a loop that started after it.
    // The limit is only a safety net against a loop that never starts.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server_.is_running() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A throwing constructor does not run ~ReleaseServer, and destroying a joinable std::thread
    // terminates the process, so the thread is joined here.
    if (!server_.is_running()) {
        server_.stop();
        thread_.join();
        throw std::runtime_error("test server: did not start listening");
    }
}

ReleaseServer::~ReleaseServer() {
    // Set before the join, so a serve_slowly answer still under way gives up after its current
    // sleep.
    stopping_.store(true);
    server_.stop();
    // The listening thread uses `server_`, and the handlers use the maps and the mutex, so it must
    // end before the members are destroyed.
    thread_.join();
}

// By name: curl with Schannel (Windows) matches only the DNS names of a certificate, never an
// address.
std::string ReleaseServer::base() const {
    return "https://localhost:" + std::to_string(port_) + "/quillmere/quillmere";
}

std::string ReleaseServer::address(const std::string& tag) const {
    return base() + "/releases/download/" + tag + "/file.zip";
}

// Replaces any earlier handler of the tag. A request that has already copied the old one finishes
// with it.
void ReleaseServer::handle(const std::string& tag, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[tag] = std::move(handler);
}

int ReleaseServer::requests(const std::string& tag) const { return static_cast<int>(requests_seen(tag).size()); }

// Returns a copy taken under the lock, so the caller can read it while further requests are being
// recorded.
std::vector<SeenRequest> ReleaseServer::requests_seen(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(tag);
    return found == requests_.end() ? std::vector<SeenRequest>{} : found->second;
}

void ReleaseServer::serve_answers(const std::string& tag, std::vector<CutAnswer> answers, RangeSupport ranges) {
    // Every request runs its own copy of the handler, so the counter is shared; one held by value
    // would start at 0 each time.
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    // Shared, as the body is sent after the handler returned.
    auto shared_answers = std::make_shared<const std::vector<CutAnswer>>(std::move(answers));
    handle(tag, [shared_answers, ranges, served](const httplib::Request& request, httplib::Response& response) {
        // Each request takes the next index, held at the last one: with two answers, three
        // requests get 0, 1 and 1. `answers` needs at least one entry.
        const CutAnswer& answer = shared_answers->at(std::min(served->fetch_add(1), shared_answers->size() - 1));
        const std::string& body = answer.body;
        // httplib would cut the answer to the asked range once more: the range is answered here.
        const_cast<httplib::Request&>(request).ranges.clear();
        if (answer.status != 200) {
            response.status = answer.status;
            response.set_content("not now", "text/plain");
            return;
        }
        std::size_t from = 0;
        std::size_t end = answer.cut_at.value_or(body.size());
        const std::string range = request.get_header_value("Range");
        const std::string if_range = request.get_header_value("If-Range");
        // Without an If-Range the range is taken as it is. One that matches neither validator
        // exactly leads to a 200 with the whole body, so the client starts over.
        const bool validator_holds = if_range.empty() || (!answer.etag.empty() && if_range == answer.etag) ||
                                     (!answer.last_modified.empty() && if_range == answer.last_modified);
        response.status = 200;
        // Only the open form "bytes=N-" is answered with a 206; "bytes=0-99" gets the whole body.
        if (ranges != RangeSupport::none && range.starts_with("bytes=") && range.ends_with("-") && validator_holds) {
            // stoull stops at the dash: "bytes=500-" gives 500.
            from = ranges == RangeSupport::misplaced ? 0 : std::stoull(range.substr(6));
            // The smaller end wins, so `cut_at` still applies inside a limited part. With 1000
            // bytes, from 400 and a part length of 200, `end` is 600 and the header says "bytes
            // 400-599/1000".
            if (answer.part_length) end = std::min(end, from + *answer.part_length);
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string((answer.part_length ? end : body.size()) - 1) +
                                                     "/" + std::to_string(body.size()));
        }
        if (!answer.etag.empty()) response.set_header("ETag", answer.etag);
        if (!answer.last_modified.empty()) response.set_header("Last-Modified", answer.last_modified);
        // This is the length promised, which a cut does not shorten. With 1000 bytes, `cut_at` 600
        // and a range from 400, 600 bytes are announced and 200 sent before the connection breaks.
        const std::size_t length = (response.status == 206 && answer.part_length ? end : body.size()) - from;
        // `body` refers to a string inside `shared_answers`; capturing that pointer keeps the
        // string alive while httplib calls the provider with growing offsets.
        response.set_content_provider(
            length, "application/zip",
            [shared_answers, &body, from, end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::size_t at = from + offset;
                if (at >= end) return false;  // breaks the connection
                return sink.write(body.data() + at, std::min<std::size_t>(end - at, 65536));
            });
    });
}

namespace {

// The first and last byte a Range header asks of a body of `size` bytes; empty for one of
// another form, and for one outside the body.
std::optional<std::pair<std::size_t, std::size_t>> asked_range(const std::string& range, std::size_t size) {
    if (!range.starts_with("bytes=") || range.find(',') != std::string::npos) return std::nullopt;
    const std::string byte_span = range.substr(6);
    const std::size_t dash = byte_span.find('-');
    // An empty body has no last byte, and `size - 1` below would wrap around.
    if (dash == std::string::npos || size == 0) return std::nullopt;
    const std::string first_text = byte_span.substr(0, dash);
    const std::string last_text = byte_span.substr(dash + 1);
    if (first_text.empty()) {
        if (last_text.empty()) return std::nullopt;
        // The suffix form counts from the end: "bytes=-300" of 1000 bytes gives 700 to 999. A
        // suffix longer than the body gives all of it.
        const std::size_t length = std::min<std::size_t>(std::stoull(last_text), size);
        if (length == 0) return std::nullopt;
        return std::pair{size - length, size - 1};
    }
    const std::size_t first = std::stoull(first_text);
    // A last byte past the end is pulled back: "bytes=900-2000" of 1000 bytes gives 900 to 999.
    const std::size_t last = last_text.empty() ? size - 1 : std::min<std::size_t>(std::stoull(last_text), size - 1);
    // Also catches a start past the end, since `last` is at most `size - 1`: "bytes=1000-" of 1000
    // bytes compares 1000 with 999.
    if (first > last) return std::nullopt;
    return std::pair{first, last};
}

}  // namespace

void answer_range(std::shared_ptr<const std::string> body, const RangeRules& rules, std::shared_ptr<RangeCounts> counts,
                  const httplib::Request& request, httplib::Response& response) {
    // httplib would cut the answer to the asked range once more: the range is answered here.
    const_cast<httplib::Request&>(request).ranges.clear();
    const std::string range = request.get_header_value("Range");
    const std::string if_range = request.get_header_value("If-Range");
    std::size_t from = 0;
    std::size_t to = body->size();
    response.status = 200;
    if (!rules.etag.empty()) response.set_header("ETag", rules.etag);
    // Only 206 answers count towards the limit: with 2, two parts are served and later Range
    // requests get the whole body. With 0, the first is refused already.
    const bool refusing = rules.parts_before_refusal && counts->parts.load() >= *rules.parts_before_refusal;
    if (!range.empty() && rules.honoured && !refusing && (if_range.empty() || if_range == rules.etag)) {
        const auto asked = asked_range(range, body->size());
        if (!asked) {
            response.status = 416;
            // The star form gives the client the body's real size. This answer returns before
            // `parts` is raised.
            response.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
            response.set_content("", "text/plain");
            return;
        }
        counts->parts.fetch_add(1);
        response.status = 206;
        from = asked->first;
        // `to` is one past the last byte, while Content-Range names the last byte itself, hence
        // the `to - 1` below.
        to = asked->second + 1;
        response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                                                 std::to_string(body->size()));
    }
    // The length stays the whole part's: the connection breaks off before it ends.
    std::size_t end = to;
    // The exchange comes last, so a part too short to be cut does not use up the single cut, and
    // of several parts at once just one gets it.
    if (response.status == 206 && rules.cut_first_part_after && to - from > *rules.cut_first_part_after &&
        !counts->cut.exchange(true)) {
        end = from + *rules.cut_first_part_after;
    }
    response.set_content_provider(to - from, "application/zip",
                                  [body, counts, from, end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      const std::size_t at = from + offset;
                                      if (at >= end) return false;  // breaks the connection
                                      const std::size_t length = std::min<std::size_t>(end - at, 65536);
                                      if (!sink.write(body->data() + at, length)) return false;
                                      // Added only after a successful write, so bytes_served()
                                      // leaves out a slice whose write failed.
                                      counts->served += length;
                                      return true;
                                  });
}

void answer_with_range(const std::string& body, const RangeRules& rules, const httplib::Request& request,
                       httplib::Response& response) {
    // The body is copied because the provider runs after this call returns. The counts are new
    // each time, so `cut_first_part_after` cuts every long enough part, and a
    // `parts_before_refusal` above 0 is never reached.
    answer_range(std::make_shared<const std::string>(body), rules, std::make_shared<RangeCounts>(), request, response);
}

void ReleaseServer::serve_ranges(const std::string& tag, std::string body, RangeRules rules) {
    // New counts on every call, so serving a tag again restarts bytes_served() at 0. The lock
    // below is released before handle(), which takes the same non-recursive mutex.
    auto counts = std::make_shared<RangeCounts>();
    {
        std::lock_guard lock(mutex_);
        served_[tag] = counts;
    }
    auto shared_body = std::make_shared<const std::string>(std::move(body));
    handle(tag, [shared_body, rules, counts](const httplib::Request& request, httplib::Response& response) {
        answer_range(shared_body, rules, counts, request, response);
    });
}

std::uint64_t ReleaseServer::bytes_served(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    const auto found = served_.find(tag);
    return found == served_.end() ? 0 : found->second->served.load();
}

void ReleaseServer::serve(const std::string& tag, std::string body) {
    handle(tag, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/zip");
    });
}

void ReleaseServer::serve_file(const std::string& tag, const fs::path& file) {
    handle(tag, [file](const httplib::Request&, httplib::Response& response) {
        // Opened per request, so simultaneous downloads do not share a read position. It is held
        // by shared pointer because a std::function must be copyable and a stream is not.
        auto input = std::make_shared<std::ifstream>(file, std::ios::binary);
        const std::size_t length = fs::file_size(file);
        response.set_content_provider(length, "application/zip",
                                      [input](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          std::vector<char> buffer(256 * 1024);
                                          input->seekg(static_cast<std::streamoff>(offset));
                                          input->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                          // The last read is usually short: a 300 KiB file goes
                                          // out as 262144 and then 45056 bytes. Reading nothing
                                          // ends the answer as a failure.
                                          const std::streamsize got = input->gcount();
                                          return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
                                      });
    });
}

void ReleaseServer::serve_in_pieces(const std::string& tag, std::string body, std::size_t piece,
                                    std::function<void(std::size_t sent)> before_next) {
    handle(tag, [body = std::move(body), piece, before_next = std::move(before_next)](const httplib::Request&,
                                                                                      httplib::Response& response) {
        response.set_content_provider(
            body.size(), "application/zip",
            [body, piece, before_next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The offset equals the bytes already sent. A body of 250 with pieces of 100 goes
                // out as 100, 100 and 50, with calls at 100 and 200. The callback blocks the
                // server thread sending this answer.
                if (offset > 0) before_next(offset);
                return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
            });
    });
}

void ReleaseServer::serve_without_length(const std::string& tag, std::string body) {
    serve_chunked_claiming(tag, std::move(body), std::nullopt);
}

void ReleaseServer::serve_chunked_claiming(const std::string& tag, std::string body,
                                           std::optional<std::string> claimed_length) {
    handle(tag, [body = std::move(body), claimed_length](const httplib::Request&, httplib::Response& response) {
        if (claimed_length) response.set_header("Content-Length", *claimed_length);
        response.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
            // A body of 25000 bytes goes out as 10000, 10000 and 5000; the next call, at offset
            // 25000, ends the chunked transfer with done().
            if (offset < body.size()) {
                const std::size_t length = std::min<std::size_t>(10000, body.size() - offset);
                return sink.write(body.data() + offset, length);
            }
            sink.done();
            return true;
        });
    });
}

void ReleaseServer::serve_truncated(const std::string& tag, std::string body, std::size_t declared_length) {
    handle(tag, [body = std::move(body), declared_length](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(declared_length, "application/zip",
                                      [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // Reached when more was declared than `body` holds: with
                                          // 100 bytes and 150 declared, the second call arrives at
                                          // offset 100 and fails.
                                          if (offset >= body.size()) return false;  // breaks the connection
                                          return sink.write(body.data() + offset, body.size() - offset);
                                      });
    });
}

void ReleaseServer::serve_slowly(const std::string& tag, std::size_t declared_length,
                                 std::chrono::milliseconds interval) {
    handle(tag, [this, declared_length, interval](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(declared_length, "application/zip",
                                      [this, interval](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(interval);
                                          // Checked after the sleep, so a stop during the interval
                                          // prevents the next byte.
                                          return !stopping_.load() && sink.write("x", 1);
                                      });
    });
}

void ReleaseServer::redirect(const std::string& tag, const std::string& to_tag) {
    handle(tag, [this, to_tag](const httplib::Request&, httplib::Response& response) {
        // The address is built when the request comes, so `to_tag` may get its handler later. A
        // client that follows is recorded under `to_tag` too.
        response.set_redirect(address(to_tag), 302);
    });
}

void write_zip(const fs::path& file, const std::vector<ZipMember>& members) {
    int error = 0;
    // ZIP_TRUNCATE drops the contents of an existing file, so no old members remain in the new
    // archive.
    zip_t* archive = zip_open(path_text(file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("write_zip: cannot create " + file.string());
    for (const ZipMember& member : members) {
        zip_int64_t index = -1;
        // The trailing slash alone decides this; a folder's `content` is not written.
        const bool is_folder = !member.name.empty() && member.name.back() == '/';
        if (is_folder) {
            index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The buffer is read at zip_close; `members` outlives it.
            zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
            index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // libzip takes over the source only when the add succeeds; otherwise it still belongs
            // to the caller.
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("write_zip: cannot add " + member.name + ": " + zip_strerror(archive));
        if (member.stored) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        // Unix modes sit in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and
        // becomes 0x81A40000.
        if (member.unix_mode != 0) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             member.unix_mode << 16);
        }
    }
    // The archive is written here, so file errors can show up this late. A failed close leaves the
    // archive open, and the message is copied before zip_discard frees what it belongs to.
    if (zip_close(archive) != 0) {
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("write_zip: " + reason);
    }
}

// The tag appears in the paths and in the contents of the program and readme, so a test can tell
// which release was unpacked. Members without a mode get the default 0100644.
std::vector<ZipMember> release_members(const std::string& tag) {
    return {
        {tag + "/", "", 040755},
        {tag + "/QUILLMERE.exe", "game for " + tag, 0100755},
        {tag + "/data/level1.dat", std::string(5000, 'L')},
        {tag + "/readme.txt", "release " + tag},
    };
}
