/*
 * Moves an entry to a new name, either refusing an existing target or replacing it, with a Windows
 * and a POSIX build of both. A failed system call goes through fail_rename, which turns the
 * system's code into a LauncherError; the disk event is told only after the rename has succeeded,
 * so a throw means no event was sent.
 */
#include "platform/renames.h"

#include "platform/disk_events.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#endif

namespace {

// The error carries `from` as its path, so the target is named in the reason text.
[[noreturn]] void fail_rename(const std::filesystem::path& from, const std::filesystem::path& to,
                              const std::string& reason, FailureKind kind) {
    throw LauncherError(kind, "rename", from, "to \"" + path_text(to) + "\": " + reason);
}

#ifdef _WIN32
[[noreturn]] void fail_rename(const std::filesystem::path& from, const std::filesystem::path& to, DWORD code) {
    fail_rename(from, to, windows_reason(code), windows_failure_kind(code));
}
#else
// Takes the code by value, so nothing called while the message is built can change it.
[[noreturn]] void fail_rename(const std::filesystem::path& from, const std::filesystem::path& to, int error) {
    fail_rename(from, to, system_reason(error), failure_kind_of(system_error_code(error)));
}
#endif

}  // namespace

#ifdef _WIN32

// Windows has no flush of a folder's entries: the rename itself returns only once it is on the
// disk.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the call fail; without
    // MOVEFILE_COPY_ALLOWED a file is not copied to another volume either.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) fail_rename(from, to, GetLastError());
    tell_disk_event(DiskEvent::Kind::renamed, from, to);
}

void rename_replacing_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail_rename(from, to, GetLastError());
    }
    tell_disk_event(DiskEvent::Kind::renamed, from, to);
}

#else

void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel tests for the target and renames in one step; an existing target gives EEXIST,
    // which is thrown below.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        tell_disk_event(DiskEvent::Kind::renamed, from, to);
        return;
    }
    int error = errno;
    // EINVAL can also mean a folder moved into itself; the plain rename below then fails with the
    // same code and reports it.
    if (error != EINVAL && error != ENOSYS) fail_rename(from, to, error);
    // A file system without RENAME_NOREPLACE: test first. Only the launcher writes its folders,
    // so the window between test and rename is not contended.
    std::error_code status_error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(to, status_error))) {
        // The same code renameat2 gives, so callers see one kind of failure on either path.
        fail_rename(from, to, EEXIST);
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) fail_rename(from, to, errno);
    tell_disk_event(DiskEvent::Kind::renamed, from, to);
}

void rename_replacing_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Both names must lie on one file system; across two, rename fails with EXDEV instead of
    // copying.
    if (std::rename(from.c_str(), to.c_str()) != 0) fail_rename(from, to, errno);
    tell_disk_event(DiskEvent::Kind::renamed, from, to);
}

#endif
