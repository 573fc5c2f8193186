// What Run's look at a version's record adds before the game starts, for a version that did not
// change: a release of `files` files and `gib` GiB (sparse files, so that the disk holds none of
// it: the look reads each file's size and time, never its bytes), its record written as an
// installation writes it, then repair_version timed `runs` times.
//
//     quillmere-version-check-bench [files 6000] [gib 2] [runs 5]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/version_repair.h"
#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "platform/process_id.h"
#include "store/version_record.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 6000;
    const double gib = argc > 2 ? std::strtod(argv[2], nullptr) : 2.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const fs::path launcher =
        fs::temp_directory_path() / ("quillmere-version-check-bench-" + std::to_string(current_process_id()));
    const StoreLayout store{launcher};
    fs::create_directories(store.version("v"));
    fs::create_directories(store.saves());

    // A hundred files to a folder, the sizes spread as a release's are: most small, a few large.
    const std::uint64_t total = static_cast<std::uint64_t>(gib * 1024 * 1024 * 1024);
    VersionRecord record;
    record.tag = "bench";
    record.archive_size = total;
    std::uint64_t offset = 0;
    for (std::size_t index = 0; index < files; ++index) {
        const std::string path = "data/pack" + std::to_string(index / 100) + "/file" + std::to_string(index) + ".dat";
        const std::uint64_t size = index % 100 == 0 ? total / (files / 100 + 1) : 16 * 1024;
        const fs::path file = store.version("v") / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).close();
        fs::resize_file(file, size);
        std::error_code error;
        const auto stamp = file_stamp(file, error);
        record.members.push_back({.path = path,
                                  .size = size,
                                  .crc32 = static_cast<std::uint32_t>(index),
                                  .mode = 0100644,
                                  .local_header_offset = offset,
                                  .packed_size = size,
                                  .method = 0,
                                  .modified_ns = static_cast<std::int64_t>(stamp->modified.count())});
        offset += size + 30 + path.size();
    }
    std::error_code unknown;
    if (const auto folder = file_identity(store.version("v"), unknown)) {
        record.folder_device = folder->device;
        record.folder_file = folder->file;
    }
    write_version_record(version_record_path(store, "v"), record);

    const std::atomic<bool> cancel{false};
    std::vector<double> times;
    (void)repair_version(store, "v", InstallSettings{}, cancel);  // the first look fills the caches
    for (int run = 0; run < runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        const RepairOutcome outcome = repair_version(store, "v", InstallSettings{}, cancel);
        const auto took = std::chrono::steady_clock::now() - started;
        if (!outcome.checked || !outcome.repaired.empty()) std::fprintf(stderr, "the version was not found whole\n");
        times.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%zu files, %.1f GiB, record %ju bytes: check %.2f / %.2f / %.2f ms (min / median / max of %d)\n",
                files, gib, static_cast<std::uintmax_t>(fs::file_size(version_record_path(store, "v"))), times.front(),
                times[times.size() / 2], times.back(), runs);
    fs::remove_all(launcher);
    return 0;
}
