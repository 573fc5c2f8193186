#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/streamed_unpack.h"
#include "handmade_zip.h"
#include "platform/launcher_error.h"
#include "release_server.h"
#include "support/launcher_error_text.h"
#include "support/wait_until.h"
#include "unpack_fixture.h"

// Unpacking while the archive arrives: members are written as their bytes come, and checked
// against the central directory once it is there.

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string level_data = pseudo_random_bytes(200000, 5);

// Every local record arrived but the end of the central directory: what the stream can place is
// unpacked before the archive is whole; a member with a data descriptor and those after it wait
// for the central directory.
TEST_F(UnpackTest, StreamUnpacksWhatArrivedAndTheRestOnceTheDirectoryIsThere) {
    const std::vector<HandmadeMember> members = {
        {.name = "v2.14/QUILLMERE.exe", .content = "game"},
        {.name = "v2.14/data/level.dat", .content = level_data},
        {.name = "v2.14/described.dat", .content = level_data, .data_descriptor = true},
        {.name = "v2.14/after.txt", .content = "after"},
    };
    const std::string bytes = handmade_zip(members);
    write_file(archive(), bytes);
    StreamedUnpack streamed(archive(), versions(), cancel);
    streamed.arrived(bytes.size() - 1);
    ASSERT_TRUE(wait_until([&] { return !streamed.following(); }, 60s, "the stream to stop at the data descriptor"));
    EXPECT_EQ(read_file(versions() / "v2.14/QUILLMERE.exe"), "game");
    EXPECT_EQ(read_file(versions() / "v2.14/data/level.dat"), level_data);
    EXPECT_FALSE(fs::exists(versions() / "v2.14/after.txt")) << "the stream went past a member it cannot place";

    streamed.arrived(bytes.size());
    ASSERT_TRUE(streamed.finish());
    EXPECT_EQ(read_file(versions() / "v2.14/described.dat"), level_data);
    EXPECT_EQ(read_file(versions() / "v2.14/after.txt"), "after");
}

struct Disagreement {
    const char* name;
    HandmadeMember member;
    const char* failure;  // in the error's text
};

void PrintTo(const Disagreement& row, std::ostream* out) { *out << row.name; }

class StreamDisagreementTest : public UnpackTest, public testing::WithParamInterface<Disagreement> {};

// The stream trusts each local header for as long as the archive arrives; the central directory
// then decides, and what the stream wrote goes when the two disagree.
TEST_P(StreamDisagreementTest, FailsAndLeavesNothing) {
    const Disagreement& row = GetParam();
    const std::string bytes =
        handmade_zip({{.name = "v2.14/QUILLMERE.exe", .content = "game"}, row.member, {"v2.14/last.txt", "last"}});
    write_file(archive(), bytes);
    StreamedUnpack streamed(archive(), versions(), cancel);
    streamed.arrived(bytes.size() - 1);
    ASSERT_TRUE(wait_until([&] { return !streamed.following(); }, 60s, "the stream to take every member it can"));
    EXPECT_TRUE(fs::exists(versions() / "v2.14/QUILLMERE.exe"));
    streamed.arrived(bytes.size());

    const std::string failure = launcher_error_of([&] { streamed.finish(); });
    EXPECT_NE(failure.find(row.failure), std::string::npos) << (failure.empty() ? "unpacked" : failure);
    EXPECT_TRUE(fs::is_empty(versions()));
}

const Disagreement disagreements[] = {
    {"name",
     {.name = "v2.14/level.dat", .content = level_data, .local_name = "v2.14/LEVEL.dat"},
     "disagree on its name"},
    {"size",
     {.name = "v2.14/level.dat", .content = "small", .local_size = 4},
     "the member holds more than the 4 bytes it declares"},
    {"checksum", {.name = "v2.14/level.dat", .content = level_data, .local_crc = 0xDEADBEEF}, "CRC error"},
    {"offset",
     {.name = "v2.14/level.dat", .content = level_data, .local_extra = unknown_extra_block(8), .offset_shift = 4},
     "the central directory places the member where no member began"},
    {"member_not_listed",
     {.name = "v2.14/planted.dll", .content = "planted", .unlisted = true},
     "the member arrived but the central directory does not list it"},
};

INSTANTIATE_TEST_SUITE_P(Stream, StreamDisagreementTest, testing::ValuesIn(disagreements),
                         [](const testing::TestParamInfo<Disagreement>& info) { return std::string(info.param.name); });

// Which thread wrote each file, as the unpacking's hook tells it, for the life of the object.
class WritingThreads {
  public:
    WritingThreads()
        : replaced_(replace_member_written_hook([this](const fs::path& file) {
              const std::lock_guard lock(mutex_);
              writers_[file.filename().string()] = std::this_thread::get_id();
          })) {}
    ~WritingThreads() { replace_member_written_hook(std::move(replaced_)); }

    std::map<std::string, std::thread::id> writers() const {
        const std::lock_guard lock(mutex_);
        return writers_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::thread::id> writers_;
    MemberWrittenHook replaced_;
};

// A test fixes where the stream stands when the download ends: held, it writes nothing and
// finish() unpacks the whole archive; run ahead, finish() first lets it write every member it can
// place, one thread writing them all; either way the same files come out.
TEST_F(UnpackTest, StreamPaceDecidesWhoWritesTheMembersNotWhatComesOut) {
    const std::vector<HandmadeMember> members = {
        {.name = "v2.14/QUILLMERE.exe", .content = "game"},
        {.name = "v2.14/level.dat", .content = level_data},
        {.name = "v2.14/after.txt", .content = "after"},
    };
    const std::string bytes = handmade_zip(members);
    for (const StreamPace pace : {StreamPace::after_download, StreamPace::every_member}) {
        SCOPED_TRACE(pace == StreamPace::after_download ? "held" : "ahead");
        fs::remove_all(versions());
        fs::create_directories(versions());
        write_file(archive(), bytes);
        const WritingThreads threads;
        StreamedUnpack streamed(archive(), versions(), cancel, pace);
        streamed.arrived(bytes.size());
        if (pace == StreamPace::after_download) {
            EXPECT_FALSE(streamed.following());
            EXPECT_TRUE(threads.writers().empty()) << "the held stream wrote a file";
        }
        ASSERT_TRUE(streamed.finish());
        for (const HandmadeMember& member : members) EXPECT_EQ(read_file(versions() / member.name), member.content);
        const std::map<std::string, std::thread::id> writers = threads.writers();
        ASSERT_EQ(writers.size(), members.size());
        if (pace == StreamPace::every_member) {
            const std::thread::id stream = writers.begin()->second;
            EXPECT_NE(stream, std::this_thread::get_id());
            for (const auto& [file, writer] : writers) EXPECT_EQ(writer, stream) << file << " was left to finish()";
        }
    }
}

// The download starts over from byte 0 (the release changed): nothing of what the stream
// unpacked of the first body stays.
TEST_F(UnpackTest, StreamThatStartsOverKeepsNothingOfTheFirstBody) {
    const std::string first = handmade_zip({{"v2.14/QUILLMERE.exe", "old game"}, {"v2.14/old.txt", "old"}});
    write_file(archive(), first);
    StreamedUnpack streamed(archive(), versions(), cancel);
    streamed.arrived(first.size() - 1);
    ASSERT_TRUE(wait_until([&] { return !streamed.following(); }, 60s, "the stream to take the first body"));
    ASSERT_EQ(read_file(versions() / "v2.14/old.txt"), "old");
    streamed.abandon();

    const std::string second = handmade_zip({{"v2.14/QUILLMERE.exe", "new game"}});
    write_file(archive(), second);
    streamed.arrived(second.size());
    ASSERT_TRUE(streamed.finish());
    EXPECT_EQ(read_file(versions() / "v2.14/QUILLMERE.exe"), "new game");
    EXPECT_FALSE(fs::exists(versions() / "v2.14/old.txt"));
}

// Abandoned while it writes a large member, the stream lets go within a buffer of it instead of
// writing the whole member first.
TEST_F(UnpackTest, AbandonStopsTheStreamInsideTheMemberItWrites) {
    constexpr std::uintmax_t large = 256u << 20;
    const std::string bytes =
        handmade_zip({{.name = "v2.14/large.pak", .content = std::string(large, '\0')}, {"v2.14/after.txt", "after"}});
    write_file(archive(), bytes);
    StreamedUnpack streamed(archive(), versions(), cancel);
    streamed.arrived(bytes.size() - 1);
    const fs::path member = versions() / "v2.14/large.pak";
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(member, error);
            return !error && size > 0;
        },
        60s, "the stream to begin the large member"));

    streamed.abandon();

    EXPECT_LT(fs::file_size(member), large) << "abandon waited for the whole member to be written";
    EXPECT_FALSE(fs::exists(versions() / "v2.14/after.txt"));
}

}  // namespace
