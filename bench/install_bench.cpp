// The command-line side of bench/install_bench.sh:
//   make-archive <file.zip> mixed <MiB> <tag>     a release of many 16 KiB files and four large ones
//   make-archive <file.zip> small <count> <tag>   a release of <count> files of 1 to 8 KiB
//   make-archive <file.zip> stored <MiB> <tag>    as mixed, every member stored uncompressed
//   serve <folder> <tag>=<file.zip>...    an HTTPS release server on 127.0.0.1; writes the CA to
//                                         <folder>/ca.pem, prints the release base, runs until stdin closes
//   install <base> <ca.pem> <folder> <tag> <name>   the launcher's own install road in <folder>
//   download <base> <ca.pem> <file> <tag>         its download alone
//   unpack <file.zip> <folder> [threads]          its unpacking alone, on that many threads (default: its own choice)
//   make-shared <old.zip> <new.zip> <MiB> <old tag> <new tag> <changed %>
//                                                 two releases of 1 MiB files, of which the new one changes
//                                                 every file of a <changed %> share of the bytes
//   record <folder> <name> <file.zip>             the record of version <name> in <folder>, installed from
//                                                 <file.zip>, as an installation writes it
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "archive/archive_directory.h"
#include "archive/member_path.h"
#include "archive/unpack.h"
#include "install/install_pipeline.h"
#include "install/release_address.h"
#include "net/download.h"
#include "platform/path_text.h"
#include "platform/positional_file.h"
#include "release_server.h"
#include "store/version_record.h"

namespace fs = std::filesystem;

namespace {

// Half the blocks already compressed (random bytes), half that deflate to about half their
// size, as game data roughly is: the archive comes to about 3/4 of its files.
void write_game_file(const fs::path& file, std::uint64_t size, std::mt19937_64& random) {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 16);
    for (std::uint64_t left = size; left > 0;) {
        const bool compressed = (random() & 1) != 0;
        for (char& byte : block) byte = static_cast<char>(compressed ? random() : 'a' + (random() & 15));
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(length));
        left -= length;
    }
}

using FileList = std::vector<std::pair<std::string, std::uint64_t>>;

// A quarter of `mebibytes` in 16 KiB files in one folder, the rest in four large ones.
FileList mixed_release(std::uint64_t mebibytes, const std::string& tag) {
    const std::uint64_t total = mebibytes << 20;
    FileList files;
    const std::uint64_t small_count = total / 4 / (16 << 10);
    for (std::uint64_t i = 0; i < small_count; ++i) {
        files.emplace_back(tag + "/data/asset" + std::to_string(i) + ".dat", 16 << 10);
    }
    for (int i = 0; i < 4; ++i) files.emplace_back(tag + "/pack" + std::to_string(i) + ".pak", total * 3 / 16);
    files.emplace_back(tag + "/QUILLMERE.exe", 1 << 20);
    return files;
}

// `count` files of 1 to 8 KiB, a hundred to a folder.
FileList small_release(std::uint64_t count, const std::string& tag, std::mt19937_64& random) {
    FileList files;
    for (std::uint64_t i = 0; i < count; ++i) {
        files.emplace_back(tag + "/data/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".dat",
                           1024 + random() % (7 * 1024 + 1));
    }
    files.emplace_back(tag + "/QUILLMERE.exe", 1 << 20);
    return files;
}

int make_archive(const fs::path& archive_file, const std::string& shape, std::uint64_t amount, const std::string& tag) {
    std::mt19937_64 random(42);
    const FileList files = shape == "small" ? small_release(amount, tag, random) : mixed_release(amount, tag);
    const fs::path staging = archive_file.parent_path() / (archive_file.filename().string() + ".files");
    fs::remove_all(staging);
    int error = 0;
    zip_t* archive = zip_open(path_text(archive_file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return 1;
    for (const auto& [name, size] : files) {
        fs::create_directories((staging / name).parent_path());
        write_game_file(staging / name, size, random);
        zip_source_t* source = zip_source_file(archive, path_text(staging / name).c_str(), 0, -1);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) return 1;
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 shape == "stored" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    }
    if (zip_close(archive) != 0) return 1;
    fs::remove_all(staging);
    std::uint64_t bytes = 0;
    for (const auto& file : files) bytes += file.second;
    std::cout << files.size() << " members, " << (bytes >> 20) << " MiB of files, archive "
              << (fs::file_size(archive_file) >> 20) << " MiB\n";
    return 0;
}

// Adds the files of `files` (name, size, seed), each written from its own seed, so that two
// archives share a file's bytes exactly when they share its seed.
int write_seeded_archive(const fs::path& archive_file,
                         const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>& files) {
    const fs::path staging = archive_file.parent_path() / (archive_file.filename().string() + ".files");
    fs::remove_all(staging);
    int error = 0;
    zip_t* archive = zip_open(path_text(archive_file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return 1;
    for (const auto& [name, size, seed] : files) {
        std::mt19937_64 random(seed);
        fs::create_directories((staging / name).parent_path());
        write_game_file(staging / name, size, random);
        zip_source_t* source = zip_source_file(archive, path_text(staging / name).c_str(), 0, -1);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) return 1;
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    }
    if (zip_close(archive) != 0) return 1;
    fs::remove_all(staging);
    return 0;
}

int make_shared(const fs::path& old_file, const fs::path& new_file, std::uint64_t mebibytes, const std::string& old_tag,
                const std::string& new_tag, std::uint64_t changed_percent) {
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> old_files;
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> new_files;
    for (std::uint64_t i = 0; i < mebibytes; ++i) {
        const std::string path = "/data/" + std::to_string(i / 50) + "/pack" + std::to_string(i) + ".dat";
        old_files.emplace_back(old_tag + path, 1 << 20, i);
        // Spread over the archive, as a patch's files are.
        const bool changed = (i * changed_percent) % 100 + changed_percent > 99;
        new_files.emplace_back(new_tag + path, 1 << 20, changed ? i + 1000000 : i);
    }
    old_files.emplace_back(old_tag + "/QUILLMERE.exe", 1 << 20, 7777);
    new_files.emplace_back(new_tag + "/QUILLMERE.exe", 1 << 20, 8888);
    if (write_seeded_archive(old_file, old_files) != 0 || write_seeded_archive(new_file, new_files) != 0) return 1;
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < old_files.size(); ++i) {
        if (std::get<2>(old_files[i]) != std::get<2>(new_files[i])) changed += std::get<1>(new_files[i]);
    }
    std::cout << new_files.size() << " members, " << (changed >> 20) << " MiB of " << (mebibytes + 1)
              << " MiB changed, archives " << (fs::file_size(old_file) >> 20) << " and "
              << (fs::file_size(new_file) >> 20) << " MiB\n";
    return 0;
}

int record(const fs::path& folder, const std::string& name, const fs::path& archive_file) {
    const ArchiveDirectory directory = read_archive_directory(PositionalFile(archive_file));
    VersionRecord record;
    record.archive_size = fs::file_size(archive_file);
    for (const DirectoryEntry& entry : directory.entries) {
        if (entry.name.ends_with('/')) continue;
        const fs::path mapped = map_member_path(entry.path_name);
        record.tag = mapped.begin()->generic_string();
        RecordedMember member;
        member.path = mapped.lexically_relative(*mapped.begin()).generic_string();
        member.size = entry.fields.size;
        member.crc32 = entry.fields.crc;
        member.mode = entry.mode;
        member.local_header_offset = entry.local_offset;
        member.packed_size = entry.fields.packed_size;
        member.method = entry.fields.method;
        record.members.push_back(member);
    }
    write_version_record(version_record_path(StoreLayout{folder}, name), record);
    return 0;
}

int serve(const fs::path& folder, const std::vector<std::string>& releases) {
    const TestCertificates certificates = make_test_certificates(folder);
    ReleaseServer server(certificates.server_cert, certificates.server_key);
    for (const std::string& release : releases) {
        const std::size_t equals = release.find('=');
        server.serve_file(release.substr(0, equals), release.substr(equals + 1));
    }
    std::cout << server.base() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}

int install(const std::string& base, const fs::path& ca_file, const fs::path& folder, const std::string& tag,
            const std::string& name) {
    InstallSettings settings;
    settings.release_base = base;
    settings.download.ca_file = ca_file;
    std::atomic<bool> cancel{false};
    const InstallOutcome outcome = install_version(StoreLayout{folder}, name, tag, settings, {}, cancel);
    return outcome == InstallOutcome::installed ? 0 : 1;
}

int download(const std::string& base, const fs::path& ca_file, const fs::path& file, const std::string& tag) {
    const std::atomic<bool> cancel{false};
    const DownloadResult result = download_to_file(release_address(base, tag), file,
                                                   DownloadOptions{.ca_file = ca_file, .timeouts = {}}, {}, cancel);
    return result == DownloadResult::complete ? 0 : 1;
}

// `threads` 0: as many as the launcher takes.
int unpack(const fs::path& archive, const fs::path& folder, std::size_t threads) {
    fs::create_directories(folder);
    std::atomic<bool> cancel{false};
    return unpack_archive(archive, folder, cancel, UnpackOptions{.threads = threads}) ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 5 && args[0] == "make-archive") {
            return make_archive(args[1], args[2], std::stoull(args[3]), args[4]);
        }
        if (args.size() >= 3 && args[0] == "serve") return serve(args[1], {args.begin() + 2, args.end()});
        if (args.size() == 5 && args[0] == "download") return download(args[1], args[2], args[3], args[4]);
        if ((args.size() == 3 || args.size() == 4) && args[0] == "unpack") {
            return unpack(args[1], args[2], args.size() == 4 ? std::stoull(args[3]) : 0);
        }
        if (args.size() == 6 && args[0] == "install") return install(args[1], args[2], args[3], args[4], args[5]);
        if (args.size() == 7 && args[0] == "make-shared") {
            return make_shared(args[1], args[2], std::stoull(args[3]), args[4], args[5], std::stoull(args[6]));
        }
        if (args.size() == 4 && args[0] == "record") return record(args[1], args[2], args[3]);
    } catch (const std::exception& failure) {
        std::cerr << "quillmere-install-bench: " << failure.what() << "\n";
        return 1;
    }
    std::cerr << "usage: see bench/install_bench.cpp\n";
    return 2;
}
