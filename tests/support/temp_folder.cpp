/*
 * Creates and removes uniquely named temp folders, and gives tests small file helpers plus probes
 * for what the system supports. The probes report a lack through their return value, so a test can
 * skip, while the folder and file helpers throw on failure.
 */
#include "support/temp_folder.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

TempFolder::TempFolder() : TempFolder(fs::temp_directory_path()) {}

TempFolder::TempFolder(const fs::path& parent) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = parent / ("quillmere-test-" + std::to_string(random()));
        // False means the name already exists, so another is tried; a folder is adopted, and later
        // deleted, only if this call made it.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temp folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // A test may have taken away the owner's rights on the folder, which would block the removal.
    // Errors are dropped because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream failed too, so this check covers it.
    if (!out) throw std::runtime_error("could not write " + file.string());
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("could not read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void make_launcher_folder(const fs::path& folder) {
    fs::create_directories(folder / "versions");
    fs::create_directories(folder / "saves");
}

bool makes_links(const fs::path& folder) {
    std::error_code error;
    // The target need not exist: making a dangling link is enough to show that links work.
    fs::create_symlink(folder / "nowhere", folder / "link-probe", error);
    if (error) return false;
    fs::remove(folder / "link-probe");
    return true;
}

fs::path another_disk() {
#ifdef _WIN32
    return {};
#else
    const fs::path shared_memory = "/dev/shm";
    struct stat temp_status {
    }, shared_status{};
    // Equal device numbers mean both paths are on one file system, where a move would be a plain
    // rename.
    if (stat(fs::temp_directory_path().c_str(), &temp_status) != 0 ||
        stat(shared_memory.c_str(), &shared_status) != 0 || temp_status.st_dev == shared_status.st_dev ||
        access(shared_memory.c_str(), W_OK) != 0) {
        return {};
    }
    return shared_memory;
#endif
}
