#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "download_fixture.h"
#include "platform/launcher_error.h"
#include "support/launcher_error_text.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t body_size = 3 * 81920;

bool never_goes_back(const std::vector<std::uint64_t>& counts) { return std::is_sorted(counts.begin(), counts.end()); }

// A first answer cut short, and how the server answers the request for the rest.
struct CutCase {
    const char* name;
    std::size_t cut_at;
    RangeSupport ranges;
    const char* etag;
    const char* last_modified;
    bool release_changes;  // the second answer is another release, with another ETag
    // What the second request asked, and how its answer was taken.
    const char* range_asked;
    const char* if_range_sent;
    bool started_again;
    int requests;
};

void PrintTo(const CutCase& row, std::ostream* out) { *out << row.name; }

class CutDownloadTest : public DownloadTest, public testing::WithParamInterface<CutCase> {};

TEST_P(CutDownloadTest, ResumesOrStartsAgain) {
    const CutCase& row = GetParam();
    const std::string first = pseudo_random_bytes(body_size, 1);
    const std::string second = row.release_changes ? pseudo_random_bytes(body_size, 2) : first;
    const std::string second_etag = row.release_changes ? "\"second\"" : row.etag;
    server->serve_answers(
        row.name, {{first, row.etag, row.last_modified, row.cut_at}, {second, second_etag, row.last_modified, {}}},
        row.ranges);

    const Run run = download(server->address(row.name), options());

    ASSERT_EQ(run.result, DownloadResult::complete);
    EXPECT_EQ(read_file(target()), second) << "the file is not the release the last answer carried";
    const std::vector<SeenRequest> seen = server->requests_seen(row.name);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(row.requests));
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[1].range, row.range_asked);
    EXPECT_EQ(seen[1].if_range, row.if_range_sent);
    ASSERT_EQ(run.retries.size(), static_cast<std::size_t>(row.requests - 1));
    EXPECT_EQ(run.retries[0].received, row.cut_at);
    EXPECT_EQ(run.retries[0].next_try, 2);
    EXPECT_EQ(run.retries[0].tries, 5);
    EXPECT_EQ(pauses.front(), 0ms) << "a first retry waited";
    EXPECT_EQ(run.heads.size(), 1u) << "an answer to a retry was taken as the first answer";
    EXPECT_EQ(!run.restarts.empty(), row.started_again);
    EXPECT_EQ(never_goes_back(run.chunks), !row.started_again);
    EXPECT_EQ(run.chunks.back(), body_size);
    EXPECT_EQ(run.expected.back(), body_size);
}

const CutCase cut_cases[] = {
    {"third_resumed", body_size / 3, RangeSupport::honoured, "\"a\"", "", false, "bytes=81920-", "\"a\"", false, 2},
    {"two_thirds_resumed", 2 * body_size / 3, RangeSupport::honoured, "\"a\"", "", false, "bytes=163840-", "\"a\"",
     false, 2},
    {"third_without_ranges", body_size / 3, RangeSupport::none, "\"a\"", "", false, "bytes=81920-", "\"a\"", true, 2},
    {"two_thirds_without_ranges", 2 * body_size / 3, RangeSupport::none, "\"a\"", "", false, "bytes=163840-", "\"a\"",
     true, 2},
    {"third_release_changed", body_size / 3, RangeSupport::honoured, "\"a\"", "", true, "bytes=81920-", "\"a\"", true,
     2},
    {"two_thirds_release_changed", 2 * body_size / 3, RangeSupport::honoured, "\"a\"", "", true, "bytes=163840-",
     "\"a\"", true, 2},
    {"date_when_no_etag", body_size / 3, RangeSupport::honoured, "", "Tue, 02 Jan 2024 10:00:00 GMT", false,
     "bytes=81920-", "Tue, 02 Jan 2024 10:00:00 GMT", false, 2},
    // A weak ETag may stand for other bytes; the date is sent in its place.
    {"date_before_weak_etag", body_size / 3, RangeSupport::honoured, "W/\"a\"", "Tue, 02 Jan 2024 10:00:00 GMT", false,
     "bytes=81920-", "Tue, 02 Jan 2024 10:00:00 GMT", false, 2},
    // Nothing would tell another release from this one: the rest is not asked for.
    {"no_validator", body_size / 3, RangeSupport::honoured, "", "", false, "", "", true, 2},
    // A validator holding a control character is never sent back: the rest is not asked for.
    {"etag_with_a_control_character", body_size / 3, RangeSupport::honoured, "\"a\tb\"", "", false, "", "", true, 2},
    {"date_with_a_control_character", body_size / 3, RangeSupport::honoured, "", "Tue, 02 Jan 2024\t10:00:00 GMT",
     false, "", "", true, 2},
    // Cut before the first byte: nothing kept, and the next answer is taken as the first.
    {"cut_before_the_body", 0, RangeSupport::honoured, "\"a\"", "", false, "", "", false, 2},
    // A part from elsewhere than asked: nothing of it is kept, the next try asks from byte 0.
    {"part_from_elsewhere", body_size / 3, RangeSupport::misplaced, "\"a\"", "", false, "bytes=81920-", "\"a\"", true,
     3},
};

INSTANTIATE_TEST_SUITE_P(Cuts, CutDownloadTest, testing::ValuesIn(cut_cases),
                         [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// Cut answers, each a `parts`th of the body further than the last, then `last`.
std::vector<CutAnswer> parts_cut_then(const std::string& body, std::size_t parts, std::optional<std::size_t> last) {
    std::vector<CutAnswer> answers;
    for (std::size_t part = 1; part < parts; ++part) answers.push_back({body, "\"a\"", "", part * body.size() / parts});
    answers.push_back({body, "\"a\"", "", last});
    return answers;
}

// Each cut brings bytes the next try keeps: none of them spends a try, so more cuts than there are
// tries still end with the whole body, each retried at once.
TEST_F(DownloadTest, CutsThatEachBringBytesSpendNoTry) {
    const std::string body = pseudo_random_bytes(body_size, 3);
    server->serve_answers("five-cuts", parts_cut_then(body, 6, std::nullopt), RangeSupport::honoured);

    const Run run = download(server->address("five-cuts"), options());

    ASSERT_EQ(run.result, DownloadResult::complete);
    EXPECT_EQ(read_file(target()), body);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, 0ms));
    ASSERT_EQ(run.retries.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(run.retries[i].next_try, static_cast<int>(i) + 2);
        EXPECT_EQ(run.retries[i].tries, static_cast<int>(i) + 5) << "retry " << i;
        EXPECT_EQ(run.retries[i].received, (i + 1) * body.size() / 6);
        EXPECT_EQ(server->requests_seen("five-cuts")[i + 1].range,
                  "bytes=" + std::to_string((i + 1) * body.size() / 6) + "-");
    }
    EXPECT_TRUE(never_goes_back(run.chunks));
    EXPECT_TRUE(run.restarts.empty());
}

// Once the cuts bring nothing more, each try is spent, with the pauses growing, until none is left.
TEST_F(DownloadTest, TriesThatBringNothingFailNamingTheTries) {
    const std::string body = pseudo_random_bytes(body_size, 4);
    server->serve_answers("cuts-then-nothing", parts_cut_then(body, 4, body.size() - 1000), RangeSupport::honoured);

    const std::string failure = launcher_error_of([&] { download(server->address("cuts-then-nothing"), options()); });

    EXPECT_NE(failure.find("download \"" + server->address("cuts-then-nothing") + "\""), std::string::npos) << failure;
    // Four tries brought bytes (the first counts all the same), four more brought nothing.
    EXPECT_NE(failure.find("(tried 8 times)"), std::string::npos) << failure;
    EXPECT_EQ(server->requests("cuts-then-nothing"), 8);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{0ms, 0ms, 0ms, 0ms, 1s, 2s, 4s}));
    // What arrived stays, as after any failure.
    EXPECT_EQ(read_file(target()), body.substr(0, body.size() - 1000));
}

// A server that sends a few bytes on each connection brings bytes on every try: the download
// still ends, after the most tries a download has.
TEST_F(DownloadTest, AServerThatTricklesFailsAfterTheMostTries) {
    const std::string body = pseudo_random_bytes(body_size, 7);
    server->serve_answers("trickle", {{body, "\"a\"", "", 1000}, {body, "\"a\"", "", {}, 200, std::size_t{10}}},
                          RangeSupport::honoured);
    const int most = RetryPolicy{}.most_tries;

    const std::string failure = launcher_error_of([&] { download(server->address("trickle"), options()); });

    EXPECT_NE(failure.find("(tried " + std::to_string(most) + " times)"), std::string::npos) << failure;
    EXPECT_EQ(server->requests("trickle"), most);
    EXPECT_EQ(std::filesystem::file_size(target()), 1000u + 10u * static_cast<unsigned>(most - 1));
}

// A 206 whose part ends before the whole body is a transfer that ended early: the next try asks
// for the rest after it.
TEST_F(DownloadTest, AShortPartIsFollowedByARequestForTheRest) {
    const std::string body = pseudo_random_bytes(body_size, 8);
    const std::size_t cut = body.size() / 3;
    server->serve_answers(
        "short-part",
        {{body, "\"a\"", "", cut}, {body, "\"a\"", "", {}, 200, std::size_t{10}}, {body, "\"a\"", "", {}}},
        RangeSupport::honoured);

    const Run run = download(server->address("short-part"), options());

    ASSERT_EQ(run.result, DownloadResult::complete);
    EXPECT_TRUE(read_file(target()) == body) << "a short part was taken for the whole body";
    const std::vector<SeenRequest> seen = server->requests_seen("short-part");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].range, "bytes=" + std::to_string(cut + 10) + "-");
    ASSERT_EQ(run.retries.size(), 2u);
    EXPECT_NE(run.retries[1].reason.find("ended at byte " + std::to_string(cut + 10)), std::string::npos)
        << run.retries[1].reason;
    EXPECT_TRUE(never_goes_back(run.chunks));
}

// The whole body arrived but its connection broke before the transfer's end: the retry for the
// rest gets a 416 saying there is none, and the download is complete.
TEST_F(DownloadTest, A416AfterTheWholeBodyCompletesTheDownload) {
    const std::string body = pseudo_random_bytes(body_size, 9);
    server->handle("all-there", [body](const httplib::Request& request, httplib::Response& response) {
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_header("ETag", "\"a\"");
        if (request.has_header("Range")) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
            return;
        }
        // Chunked, and broken off after the last byte instead of ending with the last chunk.
        response.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) return false;
            return sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
        });
    });

    const Run run = download(server->address("all-there"), options());

    ASSERT_EQ(run.result, DownloadResult::complete);
    EXPECT_EQ(read_file(target()), body);
    const std::vector<SeenRequest> seen = server->requests_seen("all-there");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(body.size()) + "-");
    EXPECT_TRUE(run.restarts.empty());
}

// A server busy for a moment says nothing about the bytes kept: the try after it asks for the rest.
TEST_F(DownloadTest, AnErrorStatusToARetryKeepsTheBytesForTheNextTry) {
    const std::string body = pseudo_random_bytes(body_size, 5);
    server->serve_answers("busy-then-rest",
                          {{body, "\"a\"", "", body.size() / 2}, {"", "", "", {}, 503}, {body, "\"a\"", "", {}}},
                          RangeSupport::honoured);

    const Run run = download(server->address("busy-then-rest"), options());

    ASSERT_EQ(run.result, DownloadResult::complete);
    EXPECT_EQ(read_file(target()), body);
    const std::vector<SeenRequest> seen = server->requests_seen("busy-then-rest");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].range, "bytes=" + std::to_string(body.size() / 2) + "-");
    ASSERT_EQ(run.retries.size(), 2u);
    EXPECT_NE(run.retries[1].reason.find("503"), std::string::npos) << run.retries[1].reason;
    EXPECT_TRUE(run.restarts.empty());
    EXPECT_TRUE(never_goes_back(run.chunks));
}

// Cancel ends a pause at once: the download ends cancelled long before a pause of ten minutes.
TEST_F(DownloadTest, CancelDuringAPauseEndsTheDownload) {
    const std::string body = pseudo_random_bytes(body_size, 6);
    server->serve_answers("cut-then-cancel", {{body, "\"a\"", "", body.size() / 2}, {body, "\"a\"", "", {}}},
                          RangeSupport::honoured);
    DownloadOptions patient = options();
    patient.retries.pauses = {10min};
    std::atomic<bool> pausing{false};
    std::atomic<bool> pause_went_on{false};
    patient.retries.wait = [&](std::chrono::milliseconds pause, const std::atomic<bool>& stop) {
        pausing = true;
        const bool went_on = pause_unless_cancelled(pause, stop);
        pause_went_on = went_on;
        return went_on;
    };
    std::thread canceller([&] {
        if (wait_until([&] { return pausing.load(); }, 60s, "the pause to begin")) cancel = true;
    });

    const Run run = download(server->address("cut-then-cancel"), patient);

    canceller.join();
    EXPECT_EQ(run.result, DownloadResult::cancelled);
    EXPECT_FALSE(pause_went_on.load()) << "the pause was waited out";
    EXPECT_EQ(server->requests("cut-then-cancel"), 1);
    EXPECT_EQ(read_file(target()), body.substr(0, body.size() / 2));
}

// Failures that no later try could mend are not tried again.
TEST_F(DownloadTest, RefusedConnectionAndCertificateAreNotRetried) {
    ReleaseServer rogue(certificates->rogue_cert, certificates->rogue_key);
    rogue.serve("v2.14", "archive");
    for (const std::string& address : {std::string("https://127.0.0.1:1/quillmere/file.zip"), rogue.address("v2.14")}) {
        const std::string failure = launcher_error_of([&] { download(address, options()); });
        EXPECT_FALSE(failure.empty()) << address;
        EXPECT_EQ(failure.find("tried"), std::string::npos) << failure;
    }
    EXPECT_TRUE(pauses.empty());
}

}  // namespace
