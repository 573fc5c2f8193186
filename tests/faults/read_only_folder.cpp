/*
 * Tries up to three ways of blocking writes to a folder and notes in kind_ the one that took, so
 * that the destructor undoes that one alone. A failed mount leaves its reason in mount_failure,
 * which goes into method_ to tell a report why a fallback was used.
 */
#include "read_only_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/launcher_error.h"
#include "private_mounts.h"

extern char** environ;

namespace {

// Runs chattr without a shell; true when it exits 0.
bool run_chattr(const char* change, const std::filesystem::path& folder) {
    // The argument array points into this string, so it must outlive the spawn call.
    const std::string path = folder.string();
    char* arguments[] = {const_cast<char*>("chattr"), const_cast<char*>(change), const_cast<char*>(path.c_str()),
                         nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "chattr", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    std::string mount_failure = why_no_mounting();
    if (mounting_works()) {
        if (mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            // Linux ignores the read-only flag on the call that creates a bind mount, so it takes
            // this second, remounting call.
            if (mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
                kind_ = Kind::bind_mount;
                method_ = "read-only bind mount";
                return;
            }
            mount_failure = "read-only remount: " + system_reason(errno);
            // The bind itself succeeded and is still writable; it comes off before a fallback is
            // tried. errno was read first because this call may change it.
            umount2(folder_.c_str(), MNT_DETACH);
        } else {
            mount_failure = "bind mount: " + system_reason(errno);
        }
    }
    if (geteuid() != 0) {
        saved_permissions_ = std::filesystem::status(folder_).permissions();
        // 0755 becomes 0555. The last operand keeps the mask from granting a bit the folder did
        // not have.
        std::filesystem::permissions(folder_, std::filesystem::perms::all & ~std::filesystem::perms::owner_write &
                                                  ~std::filesystem::perms::group_write &
                                                  ~std::filesystem::perms::others_write & saved_permissions_);
        kind_ = Kind::no_write_bits;
        method_ = "no write permission (" + mount_failure + ")";
        return;
    }
    if (run_chattr("+i", folder_)) {
        kind_ = Kind::immutable;
        method_ = "chattr +i (" + mount_failure + ")";
        return;
    }
    // kind_ is still none here, so active() is false and the destructor does nothing.
    method_ = "neither a read-only mount (" + mount_failure + ") nor chattr +i could be had here";
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (kind_ == Kind::bind_mount) umount2(folder_.c_str(), MNT_DETACH);
    if (kind_ == Kind::immutable) run_chattr("-i", folder_);
    if (kind_ == Kind::no_write_bits) {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the process.
        std::error_code ignored;
        std::filesystem::permissions(folder_, saved_permissions_, ignored);
    }
}
