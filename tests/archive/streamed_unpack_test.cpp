#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/member_name.h"
#include "archive/streamed_unpack.h"
#include "archive/zip_records.h"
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
// unpacked before the archive is whole, a member with a data descriptor among it; a second member
// on the same file and those after it wait for the central directory.
TEST_F(UnpackTest, StreamUnpacksWhatArrivedAndTheRestOnceTheDirectoryIsThere) {
    const std::vector<HandmadeMember> members = {
        {.name = "v2.14/QUILLMERE.exe", .content = "game"},
        {.name = "v2.14/data/level.dat", .content = level_data},
        {.name = "v2.14/described.dat", .content = level_data, .data_descriptor = true},
        {.name = "v2.14/data/level.dat", .content = "second"},
        {.name = "v2.14/after.txt", .content = "after"},
    };
    const std::string bytes = handmade_zip(members);
    write_file(archive(), bytes);
    StreamedUnpack streamed(archive(), versions(), cancel);
    streamed.arrived(bytes.size() - 1);
    ASSERT_TRUE(wait_until([&] { return !streamed.following(); }, 60s, "the stream to stop at the second level.dat"));
    EXPECT_EQ(read_file(versions() / "v2.14/QUILLMERE.exe"), "game");
    EXPECT_EQ(read_file(versions() / "v2.14/data/level.dat"), level_data);
    EXPECT_EQ(read_file(versions() / "v2.14/described.dat"), level_data);
    EXPECT_FALSE(fs::exists(versions() / "v2.14/after.txt")) << "the stream went past a member it cannot place";

    streamed.arrived(bytes.size());
    ASSERT_TRUE(streamed.finish());
    EXPECT_EQ(read_file(versions() / "v2.14/data/level.dat"), "second");
    EXPECT_EQ(read_file(versions() / "v2.14/after.txt"), "after");
}

// The bytes come in many small pieces, handed over as they arrive: each member is unpacked piece
// by piece, a large one begun long before its last byte, one with a data descriptor found to end
// where its deflated data end; all before the central directory is there.
TEST_F(UnpackTest, StreamUnpacksMembersPieceByPieceAsTheyArrive) {
    const std::string large = pseudo_random_bytes(3u << 20, 9);
    const std::vector<HandmadeMember> members = {
        {.name = "v2.14/QUILLMERE.exe", .content = "game"},
        {.name = "v2.14/large.pak", .content = large},
        {.name = "v2.14/described.dat", .content = level_data, .data_descriptor = true},
        {.name = "v2.14/after.txt", .content = "after"},
    };
    const std::string bytes = handmade_zip(members);
    write_file(archive(), bytes);
    StreamedUnpack streamed(archive(), versions(), cancel);
    std::size_t sent = 0;
    const auto send_up_to = [&](std::size_t end, std::size_t piece) {
        for (; sent < end; sent = std::min(end, sent + piece)) {
            const std::size_t length = std::min(piece, end - sent);
            streamed.arrived(sent + length, bytes.size(), bytes.data() + sent, length);
        }
    };
    send_up_to(bytes.size() / 2, 1000);
    const fs::path large_file = versions() / "v2.14/large.pak";
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code error;
            return fs::file_size(large_file, error) > 0 && !error;
        },
        60s, "the large member to be begun before its last byte"));
    send_up_to(bytes.size() - 1, 777);
    ASSERT_TRUE(wait_until([&] { return !streamed.following(); }, 60s, "the stream to take every member"));
    for (const HandmadeMember& member : members) EXPECT_EQ(read_file(versions() / member.name), member.content);

    send_up_to(bytes.size(), 1);
    ASSERT_TRUE(streamed.finish());
    for (const HandmadeMember& member : members) EXPECT_EQ(read_file(versions() / member.name), member.content);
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
    {"data_descriptor_against_the_directory",
     {.name = "v2.14/level.dat",
      .content = level_data,
      .declared_size = 1000,
      .data_descriptor = true,
      .descriptor_size = static_cast<std::uint32_t>(level_data.size())},
     "disagree on its size (200000 bytes in its local header, 1000 in the central directory)"},
    {"data_descriptor_against_its_data",
     {.name = "v2.14/level.dat", .content = level_data, .data_descriptor = true, .descriptor_crc = 0xDEADBEEF},
     "CRC error"},
    {"data_descriptor_size_against_its_data",
     {.name = "v2.14/level.dat", .content = level_data, .data_descriptor = true, .descriptor_size = 1000},
     "the member's data descriptor disagrees with its data on its sizes"},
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
// finish() unpacks the whole archive; run ahead, it writes every member it can place as they
// arrive, before finish(); either way the same files come out.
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
        } else {
            ASSERT_TRUE(wait_until([&] { return !streamed.following(); }, 60s, "the stream to take every member"));
            const std::map<std::string, std::thread::id> writers = threads.writers();
            EXPECT_EQ(writers.size(), members.size()) << "the stream ahead left members to finish()";
            for (const auto& [file, writer] : writers) EXPECT_NE(writer, std::this_thread::get_id()) << file;
        }
        ASSERT_TRUE(streamed.finish());
        for (const HandmadeMember& member : members) EXPECT_EQ(read_file(versions() / member.name), member.content);
        EXPECT_EQ(threads.writers().size(), members.size());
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
}

// Both ways of unpacking, as a test picks them: the whole archive once it is there, and the
// stream that unpacks every member it can before that.
const StreamPace both_paces[] = {StreamPace::after_download, StreamPace::every_member};
const char* pace_name(StreamPace pace) { return pace == StreamPace::after_download ? "whole" : "streamed"; }

struct Unpacked {
    bool finished = false;
    std::string failure;  // what a LauncherError said
};

// `bytes` written as `archive`, all of it arrived at once, unpacked at `pace` into `versions`
// emptied first.
Unpacked unpack_arrived(const fs::path& archive, const fs::path& versions, const std::atomic<bool>& cancel,
                        const std::string& bytes, StreamPace pace) {
    fs::remove_all(versions);
    fs::create_directories(versions);
    write_file(archive, bytes);
    StreamedUnpack streamed(archive, versions, cancel, pace);
    streamed.arrived(bytes.size(), bytes.size());
    Unpacked unpacked;
    unpacked.failure = launcher_error_of([&] { unpacked.finished = streamed.finish(); });
    return unpacked;
}

// An Info-ZIP Unicode Path block (0x7075) naming `name` in UTF-8 for a record whose name's bytes
// are `raw`; with `stale`, made for other bytes.
std::string unicode_path_block(const std::string& raw, const std::string& name, bool stale = false) {
    const std::string over = stale ? raw + "x" : raw;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(over.data()), static_cast<uInt>(over.size())));
    std::string block;
    for (const std::uint32_t value : {0x7075u, static_cast<std::uint32_t>(5 + name.size())}) {
        block += static_cast<char>(value & 0xFF);
        block += static_cast<char>(value >> 8);
    }
    block += '\x01';
    for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>((crc >> shift) & 0xFF);
    return block + name;
}

struct NamedMember {
    const char* row;
    std::string raw_name;  // the bytes both records hold
    bool utf8_names;
    std::string extra;  // in both records
    std::string name;   // the name it stands for, as libzip reads it too
};

// Older Windows zip tools write names in code page 437 without the UTF-8 flag, Info-ZIP's with a
// Unicode Path block beside them; the name is read once, the same way as libzip reads it,
// whichever path unpacks the member.
TEST_F(UnpackTest, AMembersNameReadsTheSameOnBothPathsAndAsLibzipReadsIt) {
    const std::string ete = "v2.14/\xC3\xA9t\xC3\xA9.txt";
    const NamedMember rows[] = {
        {"code page 437, no flag", "v2.14/\x82t\x82.txt", false, "", ete},
        {"UTF-8 with the flag", ete, true, "", ete},
        {"UTF-8 without the flag", ete, false, "", ete},
        {"a Unicode Path block", "v2.14/ete.txt", false, unicode_path_block("v2.14/ete.txt", ete), ete},
        {"a stale Unicode Path block", "v2.14/ete.txt", false, unicode_path_block("v2.14/ete.txt", ete, true),
         "v2.14/ete.txt"},
    };
    for (const NamedMember& row : rows) {
        const std::string bytes = handmade_zip({{.name = "v2.14/QUILLMERE.exe", .content = "game"},
                                                {.name = row.raw_name,
                                                 .content = "summer",
                                                 .local_extra = row.extra,
                                                 .utf8_names = row.utf8_names,
                                                 .directory_extra = row.extra}});
        {
            SCOPED_TRACE(std::string(row.row) + ", libzip");
            write_file(archive(), bytes);
            int error = 0;
            zip_t* const libzip = zip_open(archive().string().c_str(), ZIP_RDONLY, &error);
            ASSERT_NE(libzip, nullptr);
            const char* const libzip_name = zip_get_name(libzip, 1, ZIP_FL_ENC_GUESS);
            EXPECT_EQ(libzip_name != nullptr ? std::string(libzip_name) : "(none)", row.name);
            zip_discard(libzip);
        }
        const fs::path expected = versions() / fs::path(std::u8string(row.name.begin(), row.name.end()));
        for (const StreamPace pace : both_paces) {
            SCOPED_TRACE(std::string(row.row) + ", " + pace_name(pace));
            const Unpacked unpacked = unpack_arrived(archive(), versions(), cancel, bytes, pace);
            ASSERT_EQ(unpacked.failure, "");
            EXPECT_TRUE(unpacked.finished);
            EXPECT_EQ(read_file(expected), "summer");
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(versions() / "v2.14")) files.push_back(entry.path());
            EXPECT_EQ(files.size(), 2u) << "a second name for the member";
        }
    }
}

// Some tools mark a folder by its Unix mode alone, with no slash after its name; the local header
// carries no mode, so only the central directory tells, also where the sizes follow the data.
// Either way of unpacking gives the folder.
TEST_F(UnpackTest, AFolderMarkedOnlyByItsModeUnpacksAlikeOnBothPaths) {
    const std::string bytes =
        handmade_zip({{.name = "v2.14/QUILLMERE.exe", .content = "game"},
                      {.name = "v2.14/data", .content = "", .unix_mode = 040755},
                      {.name = "v2.14/empty.txt", .content = ""},
                      {.name = "v2.14/data/level.pak", .content = "level"},
                      {.name = "v2.14/described", .content = "", .data_descriptor = true, .unix_mode = 040755},
                      {.name = "v2.14/described/level.pak", .content = "level"},
                      {.name = "v2.14/described.txt", .content = "", .data_descriptor = true}});
    for (const StreamPace pace : both_paces) {
        SCOPED_TRACE(pace_name(pace));
        const Unpacked unpacked = unpack_arrived(archive(), versions(), cancel, bytes, pace);
        ASSERT_EQ(unpacked.failure, "");
        EXPECT_TRUE(unpacked.finished);
        EXPECT_TRUE(fs::is_directory(versions() / "v2.14/data"));
        EXPECT_EQ(read_file(versions() / "v2.14/data/level.pak"), "level");
        EXPECT_TRUE(fs::is_directory(versions() / "v2.14/described"));
        EXPECT_EQ(read_file(versions() / "v2.14/described/level.pak"), "level");
        for (const char* empty : {"v2.14/empty.txt", "v2.14/described.txt"}) {
            EXPECT_TRUE(fs::is_regular_file(versions() / empty)) << empty;
            EXPECT_EQ(fs::file_size(versions() / empty), 0u) << empty;
        }
    }
}

// What libzip makes of each byte of code page 437's upper half in a name without the UTF-8 flag
// is what the unpacking makes of it.
TEST_F(UnpackTest, CodePage437NamesReadAsLibzipReadsThem) {
    std::vector<HandmadeMember> members;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        members.push_back(
            {.name = "v2.14/" + std::string(1, static_cast<char>(byte)) + ".txt", .content = "x", .utf8_names = false});
    }
    write_file(archive(), handmade_zip(members));
    int error = 0;
    zip_t* const libzip = zip_open(archive().string().c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(libzip, nullptr);
    for (zip_uint64_t i = 0; i < members.size(); ++i) {
        const char* const libzip_name = zip_get_name(libzip, i, ZIP_FL_ENC_GUESS);
        ASSERT_NE(libzip_name, nullptr);
        EXPECT_EQ(decode_member_name(members[i].name, 0), libzip_name) << "byte " << (0x80 + i);
    }
    zip_discard(libzip);
}

// A member's local header agrees with its own data while the central directory says otherwise:
// the stream must not keep what it unpacked on the local header's word, and the unpacking of the
// whole archive must fail the member.
TEST_F(UnpackTest, ALocalHeaderThatAgreesWithItsDataButNotWithTheDirectoryFails) {
    const auto real_crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(level_data.data()), static_cast<uInt>(level_data.size())));
    const Disagreement rows[] = {
        {"checksum",
         {.name = "v2.14/level.dat", .content = level_data, .declared_crc = 0xDEADBEEF, .local_crc = real_crc},
         "disagree on its CRC"},
        {"size",
         {.name = "v2.14/level.dat",
          .content = level_data,
          .declared_size = 1000,
          .local_size = static_cast<std::uint32_t>(level_data.size())},
         "disagree on its size"},
    };
    for (const Disagreement& row : rows) {
        for (const StreamPace pace : both_paces) {
            SCOPED_TRACE(std::string(row.name) + ", " + pace_name(pace));
            const std::string bytes = handmade_zip({{.name = "v2.14/QUILLMERE.exe", .content = "game"}, row.member});
            const std::string failure = unpack_arrived(archive(), versions(), cancel, bytes, pace).failure;
            EXPECT_NE(failure.find(row.failure), std::string::npos) << (failure.empty() ? "unpacked" : failure);
            EXPECT_TRUE(fs::is_empty(versions()));
        }
    }
}

// A failure of the file system's own while a member is written (Windows refuses a name that does
// not convert, for one) is reported as every other failure, and what was unpacked goes with it.
TEST_F(UnpackTest, AFileSystemErrorWhileUnpackingIsALauncherErrorAndLeavesNothing) {
    const std::string bytes =
        handmade_zip({{"v2.14/QUILLMERE.exe", "game"}, {"v2.14/level.dat", level_data}, {"v2.14/last.txt", "last"}});
    for (const StreamPace pace : both_paces) {
        SCOPED_TRACE(pace_name(pace));
        fs::remove_all(versions());
        fs::create_directories(versions());
        write_file(archive(), bytes);
        const MemberWrittenHook replaced = replace_member_written_hook([](const fs::path& file) {
            if (file.filename() == "level.dat") {
                throw fs::filesystem_error("write", file, std::make_error_code(std::errc::illegal_byte_sequence));
            }
        });
        StreamedUnpack streamed(archive(), versions(), cancel, pace);
        streamed.arrived(bytes.size(), bytes.size());
        std::string failure;
        try {
            failure = launcher_error_of([&] { streamed.finish(); });
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not a LauncherError: " << other.what();
        }
        replace_member_written_hook(replaced);
        EXPECT_NE(failure.find("level.dat"), std::string::npos) << failure;
        EXPECT_TRUE(fs::is_empty(versions()));
    }
}

// zip64 sizes come from the archive: near 2^64, where a member's data end would wrap around to
// bytes that already arrived, or past what the download announces, the stream leaves the member
// to the central directory's verdict instead of reading what is not there.
TEST_F(UnpackTest, StreamRefusesZip64SizesThatWrapOrRunPastTheDownload) {
    const std::string game_name = "v2.14/QUILLMERE.exe";
    const std::string name = "v2.14/level.dat";
    const std::uint64_t at = local_header_size + game_name.size() + raw_deflate("game").size();
    const std::uint64_t records = local_header_size + name.size() + 20;
    struct Row {
        const char* row;
        std::uint64_t packed_size;  // as the local header's zip64 block gives it
    };
    const Row rows[] = {
        {"wraps to the header's own offset", 0 - records},
        {"wraps to the archive's first byte", 0 - records - at},
        {"past the announced download", 1ull << 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.row);
        fs::remove_all(versions());
        fs::create_directories(versions());
        const std::string bytes =
            handmade_zip({{.name = game_name, .content = "game"},
                          {.name = name,
                           .content = level_data,
                           .local_size = 0xFFFFFFFF,
                           .local_packed_size = 0xFFFFFFFF,
                           .local_extra = zip64_extra_block(level_data.size(), row.packed_size)}});
        write_file(archive(), bytes);
        StreamedUnpack streamed(archive(), versions(), cancel);
        // All but the end record: a stream that waits for the member's data would wait on.
        streamed.arrived(bytes.size() - 1, bytes.size());
        ASSERT_TRUE(wait_until([&] { return !streamed.following(); }, 60s, "the stream to stop at the member"));
        EXPECT_FALSE(fs::exists(versions() / name)) << "the stream read past what arrived";
        streamed.arrived(bytes.size(), bytes.size());
        const std::string failure = launcher_error_of([&] { streamed.finish(); });
        EXPECT_NE(failure.find("disagree on its compressed size"), std::string::npos) << failure;
        EXPECT_TRUE(fs::is_empty(versions()));
    }
}

}  // namespace
