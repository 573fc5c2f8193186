#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "handmade_zip.h"
#include "install/unpack.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "release_server.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "unpack_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What a test expects under "versions": each file's relative path and content.
using Files = std::map<std::string, std::string>;

// The files of `expected` that are missing, differ, or were not expected, one line each.
std::vector<std::string> differences(const fs::path& folder, const Files& expected) {
    std::vector<std::string> found;
    Files seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        seen[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
    }
    for (const auto& [name, content] : expected) {
        const auto it = seen.find(name);
        if (it == seen.end()) {
            found.push_back("missing " + name);
        } else if (it->second != content) {
            found.push_back("differs " + name + " (" + std::to_string(it->second.size()) + " bytes, " +
                            std::to_string(content.size()) + " expected)");
        }
    }
    for (const auto& [name, content] : seen) {
        if (!expected.contains(name)) found.push_back("unexpected " + name);
    }
    return found;
}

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

  private:
    std::map<std::string, std::uint64_t> sizes_;  // relative path to the size it unpacks to
};

class ThreadedUnpackTest : public UnpackTest {
  protected:
    TempFolder scratch;
};

// Folders at several depths, stored and deflated members, empty ones, folders named before and
// after their files, and two names of one path: the later member wins, as it would one by one.
TEST_F(ThreadedUnpackTest, ManyMembersAcrossFoldersComeOutWhole) {
    std::vector<ZipMember> members;
    Files expected;
    for (int i = 0; i < 1500; ++i) {
        const std::string folder =
            "v2.14/" + std::to_string(i % 37) + (i % 3 == 0 ? "/deeper/" + std::to_string(i % 5) : "");
        const std::string name = folder + "/file" + std::to_string(i) + ".dat";
        const std::string content = i % 2 != 0 ? pseudo_random_bytes(i * 13 % 20000, i)
                                               : std::string(i * 7 % 30000, static_cast<char>('a' + i % 26));
        members.push_back({.name = name, .content = content, .unix_mode = 0100644, .stored = i % 5 == 0});
        expected[name] = content;
        if (i == 700) members.push_back({"v2.14/12/", "", 040755});
    }
    members.push_back({"v2.14/4/", "", 040755});
    members.push_back({"v2.14/only/folders/here/", "", 040755});
    members.push_back({"./v2.14/0/deeper//0/file0.dat", "given again"});
    expected["v2.14/0/deeper/0/file0.dat"] = "given again";

    ASSERT_TRUE(unpack(members));
    EXPECT_EQ(differences(versions(), expected), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(versions() / "v2.14/only/folders/here"));
}

// The large members are written first, each on a thread of its own, while the small ones in the
// same folder share the others.
TEST_F(ThreadedUnpackTest, LargeMembersAmongManySmallOnesComeOutWhole) {
    std::string compressible(9 << 20, '\0');
    for (std::size_t i = 0; i < compressible.size(); ++i) compressible[i] = static_cast<char>('a' + (i / 4096) % 7);
    Files expected = {
        {"v2.14/pack0.pak", pseudo_random_bytes(12 << 20, 1)},
        {"v2.14/pack1.pak", pseudo_random_bytes(6 << 20, 2)},
        {"v2.14/pack2.pak", compressible},
    };
    std::vector<ZipMember> members;
    for (int i = 0; i < 800; ++i) {
        const std::string name = "v2.14/asset" + std::to_string(i) + ".dat";
        expected[name] = pseudo_random_bytes(1024 + i * 3, i + 10);
        members.push_back({name, expected[name]});
        if (i % 300 == 0) {
            const std::string pack = "v2.14/pack" + std::to_string(i / 300) + ".pak";
            members.push_back({.name = pack, .content = expected[pack], .unix_mode = 0100644, .stored = i == 300});
        }
    }

    ASSERT_TRUE(unpack(members));
    EXPECT_EQ(differences(versions(), expected), std::vector<std::string>{});
}

// The largest member, so the first one written, cannot be: the archive makes a folder of its
// name. The threads writing the others stop, and only that failure comes back.
TEST_F(ThreadedUnpackTest, FailingMemberStopsTheOthersAndIsTheOnlyOneReported) {
    const SlowArchive slow(archive(), scratch.path(), {"v2.14/blocked/"}, {{"v2.14/blocked", 160ull << 20}});
    const CapturedOutput errors(2);

    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });

    EXPECT_EQ(failure.rfind("write \"", 0), 0u) << failure;
    EXPECT_NE(failure.find("blocked\": "), std::string::npos) << failure;
    EXPECT_EQ(errors.text(), "");
    EXPECT_LT(slow.whole_members(versions()), slow.members() - 1) << "every other member was written after the failure";
}

TEST_F(ThreadedUnpackTest, CancelStopsEveryThreadWithinASecond) {
    const SlowArchive slow(archive(), scratch.path(), {}, {});
    std::future<bool> unpacking =
        std::async(std::launch::async, [&] { return unpack_archive(archive(), versions(), cancel); });
    // Cancelled once the zero members are being written.
    const auto writing = [&] {
        std::error_code error;
        return fs::file_size(versions() / "v2.14/zeros0", error) > (1u << 20) && !error;
    };
    for (int i = 0; i < 30000 && !writing(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(writing()) << "the unpacking never reached the zero members";

    const auto asked = std::chrono::steady_clock::now();
    cancel.store(true);
    ASSERT_EQ(unpacking.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_FALSE(unpacking.get());
    EXPECT_LT(fs::file_size(versions() / "v2.14/zeros0"), 128u << 20) << "the member being written was finished";
    EXPECT_LT(slow.whole_members(versions()), slow.members());
}

struct BrokenMember {
    const char* name;
    HandmadeMember member;
    const char* failure;  // in the error's text
};

void PrintTo(const BrokenMember& row, std::ostream* out) { *out << row.name; }

class BrokenMemberTest : public ThreadedUnpackTest, public testing::WithParamInterface<BrokenMember> {};

// Members are inflated and checked by the unpacking itself: each fault names its member.
TEST_P(BrokenMemberTest, FailsNamingTheMember) {
    const BrokenMember& row = GetParam();
    std::vector<HandmadeMember> members = {{"v2.14/QUILLMERE.exe", "game"}, row.member};
    for (int i = 0; i < 20; ++i) members.push_back({"v2.14/data/file" + std::to_string(i), std::string(5000, 'd')});
    write_file(archive(), handmade_zip(members));

    const std::string failure = launcher_error_of([&] { unpack_archive(archive(), versions(), cancel); });

    EXPECT_EQ(failure.rfind("unpack \"" + row.member.name + "\": ", 0), 0u) << failure;
    EXPECT_NE(failure.find(row.failure), std::string::npos) << failure;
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
};

INSTANTIATE_TEST_SUITE_P(Faults, BrokenMemberTest, testing::ValuesIn(broken_members),
                         [](const testing::TestParamInfo<BrokenMember>& info) { return std::string(info.param.name); });

}  // namespace
