/*
 * Makes a folder run out of room, either by mounting a small tmpfs over it or, where mounting does
 * not work, by lowering the process's file size limit for a while. The constructor settles which
 * of the two applies, and the other methods follow that choice through tmpfs_. The limit itself
 * belongs to Limit objects, which set it when built and put the former one back when destroyed.
 */
#include "small_disk.h"

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

#include "platform/launcher_error.h"
#include "private_mounts.h"

namespace fs = std::filesystem;

namespace {

std::string tmpfs_options(std::uintmax_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }

}  // namespace

std::string size_text(std::uintmax_t bytes) {
    // Only exact multiples take the larger unit, so nothing is rounded: 2097152 gives "2 MiB", but
    // 1536 gives "1536 B".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

SmallDisk::SmallDisk(const fs::path& folder, std::uintmax_t tmpfs_bytes, std::uintmax_t file_limit_bytes)
    : folder_(folder), tmpfs_bytes_(tmpfs_bytes), file_limit_(file_limit_bytes) {
    fs::create_directories(folder_);
    if (mounting_works()) {
        if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, tmpfs_options(tmpfs_bytes_).c_str()) != 0) {
            throw std::runtime_error("mount tmpfs on " + folder_.string() + ": " + system_reason(errno));
        }
        // Set once the mount has succeeded, because the destructor unmounts on this flag alone.
        tmpfs_ = true;
    }
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even while files in it are open, where a plain
    // unmount would fail as busy.
    if (tmpfs_) umount2(folder_.c_str(), MNT_DETACH);
}

std::string SmallDisk::method() const {
    if (tmpfs_) return "tmpfs of " + size_text(tmpfs_bytes_);
    return "file size limit of " + size_text(file_limit_) + " (" + why_no_mounting() + ")";
}

void SmallDisk::grow(std::uintmax_t bytes) {
    if (!tmpfs_) return;  // the limit ends with its Limit
    // MS_REMOUNT changes the size of the mounted tmpfs in place, so the files already in it stay.
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, tmpfs_options(bytes).c_str()) != 0) {
        throw std::runtime_error("remount tmpfs on " + folder_.string() + ": " + system_reason(errno));
    }
    tmpfs_bytes_ = bytes;
}

SmallDisk::Limit::Limit(std::uintmax_t bytes) {
    // Leaves active_ false, so the destructor restores neither limit nor handler.
    if (bytes == 0) return;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit: " + system_reason(errno));
    saved_soft_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit: " + system_reason(errno));
    active_ = true;
}

SmallDisk::Limit::~Limit() {
    if (!active_) return;
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = saved_soft_;  // the hard limit was never lowered, so this may go back up
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, saved_handler_);
}
