/*
 * Runs downloads over a real connection to a local test server, then checks two header readers
 * against tables. A test registers an answer under a name and calls the fixture's download(),
 * which records every event and returns the outcome. A head that on_head turns down ends as
 * refused, with no error thrown; a failed connection, a malformed head or used-up tries end in a
 * LauncherError, whose text the tests search. Most tests also look at the target file, since what
 * a failure leaves on disk is part of the behaviour they fix.
 */
#include "net/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "download_fixture.h"
#include "install/progress_view.h"
#include "platform/launcher_error.h"
#include "support/launcher_error_text.h"
#include "support/wait_until.h"
#include "support/wine.h"

using namespace std::chrono_literals;

namespace {

// The body is three pieces of 81920 bytes, so the progress title must pass through exactly one
// third and two thirds.
TEST_F(DownloadTest, StreamsBodyIntoFileWithProgressThroughThirds) {
    const std::string body = pseudo_random_bytes(3 * 81920);
    // The server holds back each next piece until on_chunk has stored the bytes so far in
    // file_holds. Without this wait, pieces could reach the client merged or split differently,
    // and no chunk need end at 81920 or 163840. The fixture never resets file_holds, so the wait
    // only works for the first download of a test.
    server->serve_in_pieces("thirds", body, 81920, [this](std::size_t sent) {
        EXPECT_TRUE(wait_until([&] { return file_holds.load() >= sent; }, 60s, "the client to take the piece"));
    });

    const Run run = download(server->address("thirds"), options());

    ASSERT_EQ(run.result, DownloadResult::complete);
    ASSERT_EQ(run.heads.size(), 1u);
    EXPECT_EQ(run.heads[0].status, 200);
    // The head keeps the header as text; 3 * 81920 is 245760.
    EXPECT_EQ(run.heads[0].content_length, std::optional<std::string>("245760"));
    EXPECT_EQ(read_file(target()), body);
    ASSERT_FALSE(run.chunks.empty());
    EXPECT_EQ(run.chunks.back(), body.size());

    std::vector<ProgressView> views;
    // Feeds each recorded count through the view the user would see: 81920 of 245760 gives bar 33
    // and 33.3%, 163840 gives bar 67 and 66.7%, so the bar rounds to the nearest whole number.
    for (std::uint64_t received : run.chunks) views.push_back(progress_view(received, body.size()));
    const auto shows = [&](int bar, const char* title) {
        return std::find(views.begin(), views.end(), ProgressView{.bar = bar, .busy = false, .title = title}) !=
               views.end();
    };
    EXPECT_TRUE(shows(33, "Chargement 33.3%"));
    EXPECT_TRUE(shows(67, "Chargement 66.7%"));
    EXPECT_EQ(views.back(), (ProgressView{.bar = 100, .busy = false, .title = "Chargement 100.0%"}));
    // Counts are cumulative, so the difference between neighbours is the size of one chunk. The
    // bound keeps progress from jumping by more than a piece.
    for (std::size_t i = 1; i < run.chunks.size(); ++i) {
        EXPECT_LE(run.chunks[i] - run.chunks[i - 1], 81920u) << "chunk " << i;
    }
}

// The head handed to on_head must be the one at the end of the redirect: a redirect's own status
// is not 200 and would end the download as refused.
TEST_F(DownloadTest, FollowsRedirectAndTestsFinalStatus) {
    server->serve("target", "archive bytes");
    server->redirect("moved", "target");
    server->redirect("moved-to-nothing", "missing");

    const Run moved = download(server->address("moved"), options());
    ASSERT_EQ(moved.result, DownloadResult::complete);
    EXPECT_EQ(moved.heads.at(0).status, 200);
    EXPECT_EQ(read_file(target()), "archive bytes");

    // Removes the first download's file, so that the last check proves the refused one created
    // none.
    std::filesystem::remove(target());
    const Run missing = download(server->address("moved-to-nothing"), options());
    EXPECT_EQ(missing.result, DownloadResult::refused);
    EXPECT_EQ(missing.heads.at(0).status, 404);
    EXPECT_FALSE(std::filesystem::exists(target()));
}

// The name is not served, so on_head turns the answer down. The old content survives only if the
// target is not emptied before the head is accepted.
TEST_F(DownloadTest, RefusedStatusLeavesEarlierFileAlone) {
    write_file(target(), "the last download");
    const Run run = download(server->address("unknown-tag"), options());
    EXPECT_EQ(run.result, DownloadResult::refused);
    EXPECT_TRUE(run.chunks.empty());
    EXPECT_EQ(read_file(target()), "the last download");
}

// A link at "temp.zip", to a file of the user's or to a name nothing has yet, is replaced by a
// plain file holding the download; what it pointed at is never written.
TEST_F(DownloadTest, LinkAtTheFileIsReplacedNotWrittenThrough) {
    // Creating symbolic links can need a special right on Windows, so the test is skipped where it
    // is not possible.
    if (!makes_links(launcher.path())) GTEST_SKIP() << no_links;
    server->serve("v2.14", "archive bytes");
    write_file(launcher / "user.txt", "the user's file");
    for (const char* pointed_at : {"user.txt", "not-yet.txt"}) {
        // Takes away the link or file itself, not what a link points at; create_symlink fails if
        // the name is taken. In the second round this is the plain file the first download left.
        std::filesystem::remove(target());
        std::filesystem::create_symlink(launcher / pointed_at, target());
        ASSERT_EQ(download(server->address("v2.14"), options()).result, DownloadResult::complete);
        EXPECT_FALSE(std::filesystem::is_symlink(target())) << pointed_at;
        EXPECT_EQ(read_file(target()), "archive bytes");
    }
    EXPECT_EQ(read_file(launcher / "user.txt"), "the user's file");
    // Opening the dangling link for writing would have created this file.
    EXPECT_FALSE(std::filesystem::exists(launcher / "not-yet.txt"));
}

TEST_F(DownloadTest, UnknownOrZeroLengthStillCompletes) {
    const std::string body = pseudo_random_bytes(100000);
    server->serve_without_length("no-length", body);
    server->serve("zero-length", "");

    const Run chunked = download(server->address("no-length"), options());
    ASSERT_EQ(chunked.result, DownloadResult::complete);
    EXPECT_FALSE(chunked.heads.at(0).content_length.has_value());
    EXPECT_EQ(read_file(target()), body);

    // An empty body brings no chunk event, so the old content must be cleared without waiting for
    // a first chunk.
    write_file(target(), "old");
    const Run empty = download(server->address("zero-length"), options());
    ASSERT_EQ(empty.result, DownloadResult::complete);
    EXPECT_EQ(empty.heads.at(0).content_length, std::optional<std::string>("0"));
    EXPECT_TRUE(empty.chunks.empty());
    EXPECT_EQ(read_file(target()), "");
}

// A length that is not a number makes the response's end unknowable; libcurl refuses it as
// malformed, and so does the download, before anything is written.
TEST_F(DownloadTest, NonNumericLengthIsRefusedAsMalformed) {
    server->handle("bad-length", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Length", "lots");
        // Sends five bytes at offset 0 and ends the body on the next call, so the header is the
        // only thing wrong with the answer.
        response.set_content_provider("application/zip", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset > 0) {
                sink.done();
                return true;
            }
            return sink.write("bytes", 5);
        });
    });
    const std::string failure = launcher_error_of([&] { download(server->address("bad-length"), options()); });
    EXPECT_NE(failure.find("Content-Length"), std::string::npos)
        << (failure.empty() ? "a response of unknowable length was taken" : failure);
    EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(DownloadTest, CertificateNotSignedByTrustedCaFails) {
    ReleaseServer rogue(certificates->rogue_cert, certificates->rogue_key);
    rogue.serve("v2.14", "archive");
    EXPECT_THROW(download(rogue.address("v2.14"), options()), LauncherError);
    EXPECT_FALSE(std::filesystem::exists(target()));
}

// Without a CA file only the system's store counts, which does not hold the test CA.
TEST_F(DownloadTest, WithoutCaFileTheTestCaIsNotTrusted) {
#ifdef _WIN32
    if (running_under_wine()) GTEST_SKIP() << "wine's Schannel takes any certificate when no CA file is given";
#endif
    DownloadOptions system_store = options();
    // The served name does not exist, so a connection that was accepted would end as refused
    // without throwing. The throw therefore shows that the certificate was turned down.
    system_store.ca_file.clear();
    EXPECT_THROW(download(server->address("unknown-tag"), system_store), LauncherError);
    EXPECT_FALSE(std::filesystem::exists(target()));
}

// Every try breaks off at the same byte and the body has no validator to resume it by: each retry
// starts again from byte 0, and the report after the last says how many tries there were.
TEST_F(DownloadTest, BodyShorterThanItsLengthFailsAfterEveryTry) {
    server->serve_truncated("short", pseudo_random_bytes(50000), 245760);
    const std::string failure = launcher_error_of([&] { download(server->address("short"), options()); });
    EXPECT_NE(failure.find(server->address("short")), std::string::npos)
        << (failure.empty() ? "a truncated body was taken as complete" : failure);
    EXPECT_NE(failure.find("(tried 5 times)"), std::string::npos) << failure;
    EXPECT_EQ(server->requests("short"), 5);
    // The size is that of one try: had the retries appended instead of starting over, five times
    // 50000 would be 250000 bytes.
    EXPECT_EQ(std::filesystem::file_size(target()), 50000u);
}

// libcurl holds each header line in a buffer of bounded size: a line that outgrows it is a header
// too large, however libcurl names it, and not tried again.
TEST_F(DownloadTest, AHeaderLineOfAMebibyteIsReportedAsTooLarge) {
    server->handle("huge-header", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Padding", std::string(1u << 20, 'x'));
        response.set_content("archive bytes", "application/zip");
    });
    const std::string failure = launcher_error_of([&] { download(server->address("huge-header"), options()); });
    EXPECT_NE(failure.find("too large"), std::string::npos) << failure;
    // A message about memory would send the reader after the wrong cause.
    EXPECT_EQ(failure.find("memory"), std::string::npos) << failure;
    EXPECT_EQ(server->requests("huge-header"), 1);
    EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(DownloadTest, PlainHttpAndClosedPortFail) {
    EXPECT_THROW(download("http://127.0.0.1:1/quillmere/file.zip", options()), LauncherError);
    EXPECT_THROW(download("https://127.0.0.1:1/quillmere/file.zip", options()), LauncherError);
    EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(DownloadTest, StalledTransferFailsAfterLowSpeedPeriodOfEachTry) {
    server->serve_slowly("stalled", 1000000);
    DownloadOptions impatient = options();
    // Each try is given up after one second below this speed. The fixture notes pauses instead of
    // waiting them, so the five tries cost only their stalled seconds.
    impatient.timeouts.low_speed_bytes = 1000;
    impatient.timeouts.low_speed_period = std::chrono::seconds(1);
    const std::string failure = launcher_error_of([&] { download(server->address("stalled"), impatient); });
    EXPECT_NE(failure.find("(tried 5 times)"), std::string::npos) << failure;
    EXPECT_EQ(server->requests("stalled"), 5);
}

TEST_F(DownloadTest, CancelAbortsRunningTransfer) {
    server->serve_slowly("endless", 1000000);
    DownloadEvents events;
    events.on_head = [](const ResponseHead& head) { return head.status == 200; };
    // Once the body flows: a transfer under way, not one still connecting.
    std::uint64_t received_when_cancelled = 0;
    // Only the first chunk records its count, because the flag is read before it is set; a chunk
    // still delivered after the cancel cannot overwrite it.
    events.on_chunk = [&](std::uint64_t received, std::uint64_t) {
        if (!cancel.load()) received_when_cancelled = received;
        cancel.store(true);
    };
    EXPECT_EQ(download_to_file(server->address("endless"), target(), options(), events, cancel),
              DownloadResult::cancelled);
    EXPECT_GT(received_when_cancelled, 0u);
    EXPECT_EQ(server->requests("endless"), 1) << "tried again after the cancel";
}

// An expected value of 0 stands for a missing or unusable header as well as for a true length of
// zero.
struct LengthCase {
    const char* name;
    const char* header;  // nullptr: absent
    std::uint64_t expected;
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const LengthCase& row, std::ostream* out) { *out << row.name; }

class ExpectedLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(ExpectedLengthTest, ReadsHeader) {
    const LengthCase& row = GetParam();
    // A null header cannot be passed to the reader, so the absent case checks the default of a
    // head that never had the header.
    const std::uint64_t bytes =
        row.header != nullptr ? read_content_length(row.header).bytes : ResponseHead{}.expected_length;
    EXPECT_EQ(bytes, row.expected);
}

// Blanks around the number are accepted, but a sign, trailing text or a value beyond 64 bits makes
// the whole header count as 0; "12kb" is not read as 12.
const LengthCase length_cases[] = {
    {"number", "245760", 245760},
    {"padded", " 12 ", 12},
    {"absent", nullptr, 0},
    {"zero", "0", 0},
    {"words", "lots", 0},
    {"trailing_junk", "12kb", 0},
    {"negative", "-5", 0},
    {"empty", "", 0},
    {"too_large", "99999999999999999999999", 0},
};

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Headers, ExpectedLengthTest, testing::ValuesIn(length_cases),
                         [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// An empty part means the header is unusable; a part with an empty total is valid and only leaves
// the whole length unknown.
struct RangeCase {
    const char* name;
    const char* header;
    std::optional<ContentRange> part;
};

void PrintTo(const RangeCase& row, std::ostream* out) { *out << row.name; }

class ContentRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTest, ReadsHeader) { EXPECT_EQ(read_content_range(GetParam().header), GetParam().part); }

const RangeCase range_cases[] = {
    {"rest", "bytes 100-999/1000", ContentRange{.first = 100, .last = 999, .total = 1000}},
    {"short_part", "bytes 100-109/1000", ContentRange{.first = 100, .last = 109, .total = 1000}},
    {"padded_and_capitals", "  Bytes 0-0/1 \r\n", ContentRange{.first = 0, .last = 0, .total = 1}},
    {"length_unknown", "bytes 5-9/*", ContentRange{.first = 5, .last = 9, .total = std::nullopt}},
    {"last_past_total", "bytes 0-1000/1000", std::nullopt},
    {"last_before_first", "bytes 10-5/100", std::nullopt},
    {"unsatisfied", "bytes */1000", std::nullopt},
    {"other_unit", "items 0-9/10", std::nullopt},
    {"no_total", "bytes 0-9", std::nullopt},
    {"negative", "bytes -5-9/10", std::nullopt},
    {"junk_total", "bytes 0-9/10x", std::nullopt},
    {"empty", "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Headers, ContentRangeTest, testing::ValuesIn(range_cases),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
