#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/unpack.h"
#include "handmade_zip.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "release_server.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "unpack_fixture.h"

// What the unpacking refuses, and how a failing member or a cancel stops it.

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Members of 128 MiB of zeros take long enough to write that a test can step in while they are;
// their data comes from a sparse file, so they cost neither memory nor disk until unpacked.
class SlowArchive {
  public:
    // Writes four zero members and 400 small files in ten folders, after `folders` and
    // `extra_zeros` (name and size).
    SlowArchive(const fs::path& file, const fs::path& scratch, const std::vector<std::string>& folders,
                const std::vector<std::pair<std::string, std::uint64_t>>& extra_zeros) {
        std::vector<std::pair<std::string, std::uint64_t>> zero_members = extra_zeros;
        for (int i = 0; i < 4; ++i) zero_members.emplace_back("v2.14/zeros" + std::to_string(i), 128ull << 20);
        const fs::path zeros = scratch / "zeros";
        write_file(zeros, "");
        for (const auto& [name, size] : zero_members) {
            if (size > fs::file_size(zeros)) fs::resize_file(zeros, size);
        }
        std::vector<std::string> contents;
        for (int i = 0; i < 400; ++i) contents.push_back(pseudo_random_bytes(1000 + i * 10, i));

        int error = 0;
        zip_t* archive = zip_open(path_text(file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive == nullptr) throw std::runtime_error("SlowArchive: cannot create " + path_text(file));
        for (const std::string& folder : folders) zip_dir_add(archive, folder.c_str(), 0);
        const auto add = [&](const std::string& name, zip_source_t* source, std::uint64_t size) {
            const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
            if (index < 0) throw std::runtime_error("SlowArchive: " + std::string(zip_strerror(archive)));
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
            sizes_[name] = size;
        };
        for (const auto& [name, size] : zero_members) {
            add(name, zip_source_file(archive, path_text(zeros).c_str(), 0, static_cast<zip_int64_t>(size)), size);
        }
        for (int i = 0; i < 400; ++i) {
            add("v2.14/data" + std::to_string(i % 10) + "/small" + std::to_string(i),
                zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0), contents[i].size());
        }
        if (zip_close(archive) != 0) throw std::runtime_error("SlowArchive: " + std::string(zip_strerror(archive)));
        fs::remove(zeros);
    }

    int members() const { return static_cast<int>(sizes_.size()); }

    // How many members came out whole under `folder`.
    int whole_members(const fs::path& folder) const {
        int whole = 0;
        for (const auto& [name, size] : sizes_) {
            std::error_code error;
            const std::uintmax_t found = fs::file_size(folder / name, error);
            whole += !error && found == size ? 1 : 0;
        }
        return whole;
    }

    // Each member's size on disk under `folder`, 0 for one not written yet.
    std::map<std::string, std::uintmax_t> sizes_on_disk(const fs::path& folder) const {
        std::map<std::string, std::uintmax_t> sizes;
        for (const auto& [name, size] : sizes_) {
            std::error_code error;
            const std::uintmax_t found = fs::file_size(folder / name, error);
            sizes[name] = error ? 0 : found;
        }
        return sizes;
    }

  private:
    std::map<std::string, std::uint64_t> sizes_;  // relative path to the size it unpacks to
};

// Entries that read the same bytes would each be unpacked again: a small archive could then fill
// any disk. Their packed sizes add up to more than the archive holds.
TEST_F(UnpackTest, OverlappingMembersAreRefusedBeforeAnythingIsWritten) {
    const std::string game = pseudo_random_bytes(64 << 10);
    write_file(archive(), handmade_zip({{"v2.14/QUILLMERE.exe", game}, {"v2.14/copy.bin", game}}));
    ASSERT_TRUE(unpack_archive(archive(), versions(), cancel)) << "the hand-written archive itself is sound";
    EXPECT_EQ(read_file(versions() / "v2.14/copy.bin"), game);
    fs::remove_all(versions() / "v2.14");

    write_file(archive(),
               handmade_zip({{"v2.14/QUILLMERE.exe", game}, {.name = "v2.14/copy.bin", .content = "", .data_of = 0}}));
    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });
    EXPECT_NE(failure.find("malformed archive: its members' data overlap"), std::string::npos)
        << (failure.empty() ? "an overlapping archive was unpacked" : failure);
    EXPECT_TRUE(fs::is_empty(versions()));
}

TEST_F(UnpackTest, NotAZipFails) {
    write_file(archive(), "<html>not an archive</html>");
    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });
    EXPECT_NE(failure.find("not a ZIP archive"), std::string::npos)
        << (failure.empty() ? "a page was unpacked" : failure);
    EXPECT_TRUE(fs::is_empty(versions()));
}

// The largest member, so the first one written, cannot be: the archive makes a folder of its
// name. The threads writing the others stop, and only that failure comes back.
TEST_F(UnpackTest, FailingMemberStopsTheOthersAndIsTheOnlyOneReported) {
    const SlowArchive slow(archive(), scratch.path(), {"v2.14/blocked/"}, {{"v2.14/blocked", 160ull << 20}});
    const CapturedOutput errors(2);

    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });

    EXPECT_EQ(failure.rfind("write \"", 0), 0u) << failure;
    EXPECT_NE(failure.find("blocked\": "), std::string::npos) << failure;
    EXPECT_EQ(errors.text(), "");
    EXPECT_LT(slow.whole_members(versions()), slow.members() - 1) << "every other member was written after the failure";
}

TEST_F(UnpackTest, CancelStopsBetweenMembers) {
    cancel.store(true);
    EXPECT_FALSE(unpack(release_members("v2.14")));
    EXPECT_TRUE(fs::is_empty(versions()));
}

// Once cancelled, a thread writes at most the buffer it holds, into the member it is writing.
TEST_F(UnpackTest, CancelStopsEveryMemberWithinOneBuffer) {
    const SlowArchive slow(archive(), scratch.path(), {}, {});
    std::future<bool> unpacking =
        std::async(std::launch::async, [&] { return unpack_archive(archive(), versions(), cancel); });
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code error;
            return fs::file_size(versions() / "v2.14/zeros0", error) > 0 && !error;
        },
        60s, "the unpacking to write the zero members"));

    cancel.store(true);
    const std::map<std::string, std::uintmax_t> at_cancel = slow.sizes_on_disk(versions());
    ASSERT_EQ(unpacking.wait_for(60s), std::future_status::ready) << "the unpacking went on after the cancel";
    EXPECT_FALSE(unpacking.get());
    for (const auto& [name, size] : slow.sizes_on_disk(versions())) {
        EXPECT_LE(size, at_cancel.at(name) + unpack_buffer_size) << name << " grew after the cancel";
    }
}

struct BrokenMember {
    const char* name;
    HandmadeMember member;
    const char* failure;  // in the error's text
};

void PrintTo(const BrokenMember& row, std::ostream* out) { *out << row.name; }

class BrokenMemberTest : public UnpackTest, public testing::WithParamInterface<BrokenMember> {};

// Members are inflated and checked by the unpacking itself: each fault names its member, and no
// member is written beyond the size it declares, which the room check counted.
TEST_P(BrokenMemberTest, FailsNamingTheMember) {
    const BrokenMember& row = GetParam();
    std::vector<HandmadeMember> members = {{"v2.14/QUILLMERE.exe", "game"}, row.member};
    for (int i = 0; i < 20; ++i) members.push_back({"v2.14/data/file" + std::to_string(i), std::string(5000, 'd')});
    write_file(archive(), handmade_zip(members));

    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });

    EXPECT_EQ(failure.rfind("unpack \"" + row.member.name + "\": ", 0), 0u) << failure;
    EXPECT_NE(failure.find(row.failure), std::string::npos) << failure;
    std::error_code error;
    const std::uintmax_t written = fs::file_size(versions() / row.member.name, error);
    EXPECT_LE(error ? 0 : written, row.member.declared_size.value_or(row.member.content.size()));
}

const std::string level_data = pseudo_random_bytes(200000, 7);

const BrokenMember broken_members[] = {
    {"wrong_checksum", {.name = "v2.14/level.dat", .content = level_data, .declared_crc = 0xDEADBEEF}, "CRC error"},
    {"compressed_data_cut_short",
     {.name = "v2.14/level.dat", .content = level_data, .packed = raw_deflate(level_data).substr(0, 100000)},
     "the member's compressed data ends early"},
    {"not_deflate_data",
     {.name = "v2.14/level.dat", .content = level_data, .packed = std::string(1000, '\xff')},
     "malformed compressed data"},
    {"more_than_declared",
     {.name = "v2.14/level.dat", .content = level_data, .declared_size = 1000},
     "the member holds more than the 1000 bytes it declares"},
    {"data_descriptor_wrong_checksum",
     {.name = "v2.14/level.dat", .content = level_data, .declared_crc = 0xDEADBEEF, .data_descriptor = true},
     "CRC error"},
    // The central directory is what the unpacking trusts; a local header that says otherwise
    // means the archive was tampered with or cut and mended.
    {"local_header_names_another_file",
     {.name = "v2.14/level.dat", .content = level_data, .local_name = "v2.14/LEVEL.dat"},
     "disagree on its name"},
    {"local_header_other_size",
     {.name = "v2.14/level.dat", .content = level_data, .local_size = 1000},
     "disagree on its size (1000 bytes in its local header, 200000 in the central directory)"},
    {"local_header_other_checksum",
     {.name = "v2.14/level.dat", .content = level_data, .local_crc = 0xDEADBEEF},
     "disagree on its CRC"},
    {"directory_offset_misses_local_header",
     {.name = "v2.14/level.dat", .content = level_data, .local_extra = unknown_extra_block(8), .offset_shift = 4},
     "no local header where the central directory places the member"},
    // Its CRC is that of the bytes it holds: only the size tells that some are missing.
    {"fewer_than_declared",
     {.name = "v2.14/level.dat", .content = level_data, .declared_size = 300000},
     "the member holds only 200000 of the 300000 bytes it declares"},
};

INSTANTIATE_TEST_SUITE_P(Faults, BrokenMemberTest, testing::ValuesIn(broken_members),
                         [](const testing::TestParamInfo<BrokenMember>& info) { return std::string(info.param.name); });

}  // namespace
