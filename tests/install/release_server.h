#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/random_bytes.h"
#include "test_certificates.h"

// Test fixtures for installations: an HTTPS release server on 127.0.0.1 (reached as "localhost")
// that serves one response per release tag, and real ZIP archives. Its certificates come from
// test_certificates.h.

// One answer of a release whose connection may break off: the body as it stands then, the
// validators sent with it (each left out when empty), and the offset in the body at which the
// connection closes (none: the answer runs to its end). A status other than 200 is sent alone.
// With `part_length`, a 206 to a request for the rest is a whole answer of only that many bytes,
// with a content-range that says so.
struct CutAnswer {
    std::string body;
    std::string etag;
    std::string last_modified;
    std::optional<std::size_t> cut_at;
    int status = 200;
    std::optional<std::size_t> part_length = std::nullopt;
};

// How a server answers "Range: bytes=N-".
enum class RangeSupport {
    none,       // 200 and the whole body
    honoured,   // 206 and the rest from N, unless an If-Range names another validator than the body's
    misplaced,  // 206, but from byte 0 with a content-range that says so
};

// How ReleaseServer::serve_ranges answers Range requests.
struct RangeRules {
    // Sent with every answer; empty: none is sent, and no If-Range names the body.
    std::string etag = "\"release-1\"";
    // After this many 206 answers, a Range request gets 200 and the whole body, as a server that
    // stops honouring ranges would.
    std::optional<int> parts_before_refusal = std::nullopt;
    // False: every request gets 200 and the whole body.
    bool honoured = true;
    // The first 206 whose part is longer breaks off after this many bytes of it.
    std::optional<std::size_t> cut_first_part_after = std::nullopt;
};

// What one body's ranged answers share: the bytes sent, the 206 answers given, whether a part
// was cut.
struct RangeCounts {
    std::atomic<std::uint64_t> served{0};
    std::atomic<int> parts{0};
    std::atomic<bool> cut{false};
};

// The headers of one request that reached the server.
struct SeenRequest {
    std::string range;
    std::string if_range;
};

// An HTTPS server answering GET <base>/releases/download/<tag>/file.zip. Unknown tags get 404.
// Responses are set per tag and may be changed while the server runs.
class ReleaseServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    ReleaseServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    // "https://localhost:<port>/quillmere/quillmere", a release base.
    std::string base() const;
    // The address of `tag`'s archive.
    std::string address(const std::string& tag) const;

    // 200 with `body` and its content-length.
    void serve(const std::string& tag, std::string body);
    // 200 streaming the file from disk, with its content-length.
    void serve_file(const std::string& tag, const std::filesystem::path& file);
    // 200 with `body` and its content-length, sent `piece` bytes at a time; before each piece
    // after the first, `before_next` is called with the bytes sent and returns once the client
    // has taken them, so the client sees every piece's end, however fast the machine.
    void serve_in_pieces(const std::string& tag, std::string body, std::size_t piece,
                         std::function<void(std::size_t sent)> before_next);
    // 200 with no content-length (chunked transfer).
    void serve_without_length(const std::string& tag, std::string body);
    // 200 with a chunked body whose headers also carry a content-length of `claimed_length`, which
    // the chunked transfer overrides.
    void serve_chunked_claiming(const std::string& tag, std::string body, std::optional<std::string> claimed_length);
    // 200 announcing `declared_length` bytes but sending only `body`, then closing.
    void serve_truncated(const std::string& tag, std::string body, std::size_t declared_length);
    // 200 announcing `declared_length` bytes and sending one byte every `interval` until stopped.
    void serve_slowly(const std::string& tag, std::size_t declared_length,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    // 302 to another tag's address on this server.
    void redirect(const std::string& tag, const std::string& to_tag);
    // Answers the first request for `tag` with answers[0], the second with answers[1], and every
    // later one with the last; `ranges` says how a request for the rest of the body is answered.
    void serve_answers(const std::string& tag, std::vector<CutAnswer> answers, RangeSupport ranges);
    // 200 with `body`, or 206 with the part that "Range: bytes=A-B", "bytes=A-" or "bytes=-N" asks
    // for and its content-range, unless an If-Range names another validator than `rules.etag`
    // (then 200); the ETag goes with every answer. A range that lies outside the body gets 416.
    void serve_ranges(const std::string& tag, std::string body, RangeRules rules = {});
    // Bytes of body that answers of serve_ranges sent for `tag`.
    std::uint64_t bytes_served(const std::string& tag) const;
    // Any response, for faults of one's own.
    void handle(const std::string& tag, Handler handler);

    // How many requests reached `tag`.
    int requests(const std::string& tag) const;
    // Their Range and If-Range headers, in the order they came.
    std::vector<SeenRequest> requests_seen(const std::string& tag) const;

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::vector<SeenRequest>> requests_;
    std::map<std::string, std::shared_ptr<RangeCounts>> served_;
};

// What serve_ranges answers `request` with for `body`, counted in `counts`.
void answer_range(std::shared_ptr<const std::string> body, const RangeRules& rules, std::shared_ptr<RangeCounts> counts,
                  const httplib::Request& request, httplib::Response& response);
// The same answer for a handler of one's own, with nothing counted.
void answer_with_range(const std::string& body, const RangeRules& rules, const httplib::Request& request,
                       httplib::Response& response);

struct ZipMember {
    std::string name;
    std::string content;
    // The Unix mode recorded for the member; a folder needs a name ending in "/" and 040755, a
    // link 0120777 with its target as content. 0 records no Unix attributes.
    std::uint32_t unix_mode = 0100644;
    bool stored = false;  // kept as it is rather than deflated
};

// Writes a real ZIP archive of `members`, in that order, deflated unless stored.
void write_zip(const std::filesystem::path& file, const std::vector<ZipMember>& members);

// A well-formed release archive: the folder `tag` holding "QUILLMERE.exe" and a few more files.
std::vector<ZipMember> release_members(const std::string& tag);
