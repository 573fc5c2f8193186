#include "platform/folder_lock.h"

#include <utility>

#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_lock(const fs::path& folder, const std::string& reason) {
    throw LauncherError("lock launcher folder", folder, reason);
}

[[noreturn]] void fail_held(const fs::path& folder, const fs::path& lock_file) {
    throw FolderInUse("lock launcher folder", folder,
                      "another Quillmere Launcher is already running in this folder (it holds \"" +
                          path_text(lock_file) + "\"); use that one, or quit it first");
}

}  // namespace

#ifdef _WIN32

FolderLock::FolderLock(const fs::path& folder) {
    const fs::path lock_file = folder / folder_lock_file_name;
    // Not inheritable (no security attributes): a game started later does not hold the lock.
    HANDLE file = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Kept at once, because the second open below overwrites it. Later messages give this first
    // reason, which tells why writing was refused.
    const DWORD open_error = GetLastError();
    if (file == INVALID_HANDLE_VALUE && (open_error == ERROR_ACCESS_DENIED || open_error == ERROR_WRITE_PROTECT)) {
        // A read-only lock file, or a folder the user may not write: a lock for reading does.
        file = CreateFileW(lock_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a missing file leads to the state without a lock. If the file is there but cannot
        // be read either, the constructor throws, since another launcher may hold it.
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
            read_only_reason_ = windows_reason(open_error);
            return;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        fail_lock(folder, "cannot open \"" + path_text(lock_file) + "\": " + windows_reason(open_error));
    }
    // The handle is not overlapped: the call answers at once, and a lock held elsewhere is a
    // lock violation.
    OVERLAPPED whole_file{};
    // Two MAXDWORD halves from offset 0 make a range that covers the file at any length, even
    // empty.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole_file)) {
        const DWORD error = GetLastError();
        // No destructor runs for an object whose constructor throws, so the handle is closed here,
        // after its error has been saved.
        CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION) fail_held(folder, lock_file);
        fail_lock(folder, "cannot lock \"" + path_text(lock_file) + "\": " + windows_reason(error));
    }
    handle_ = file;
}

void FolderLock::release() noexcept {
    // Null alone stands for no lock: the constructor never stores INVALID_HANDLE_VALUE.
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : read_only_reason_(std::exchange(other.read_only_reason_, {})), handle_(std::exchange(other.handle_, nullptr)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    // Without this test, moving an object onto itself would drop its own lock.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        read_only_reason_ = std::exchange(other.read_only_reason_, {});
    }
    return *this;
}

bool FolderLock::held() const { return handle_ != nullptr; }

#else

FolderLock::FolderLock(const fs::path& folder) {
    const fs::path lock_file = folder / folder_lock_file_name;
    int descriptor = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const int open_error = errno;
    // EPERM: a folder made immutable (chattr +i).
    if (descriptor < 0 && (open_error == EACCES || open_error == EROFS || open_error == EPERM)) {
        // A read-only lock file, or a folder the user may not write: flock works on a reading one.
        // O_NONBLOCK: a fifo of that name must not have the start wait for a writer; nothing is
        // ever read through this descriptor.
        descriptor = open(lock_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0 && errno == ENOENT) {
            read_only_reason_ = system_reason(open_error);
            return;
        }
    }
    if (descriptor < 0) {
        fail_lock(folder, "cannot open \"" + path_text(lock_file) + "\": " + system_reason(open_error));
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(descriptor);
        if (error == EWOULDBLOCK) fail_held(folder, lock_file);
        fail_lock(folder, "cannot lock \"" + path_text(lock_file) + "\": " + system_reason(error));
    }
    descriptor_ = descriptor;
}

void FolderLock::release() noexcept {
    if (descriptor_ >= 0) close(descriptor_);
    // The reset makes a further call harmless. It is -1 because 0 is a valid descriptor.
    descriptor_ = -1;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : read_only_reason_(std::exchange(other.read_only_reason_, {})),
      descriptor_(std::exchange(other.descriptor_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is dropped before the other's is taken over, or its descriptor
        // would leak.
        release();
        descriptor_ = std::exchange(other.descriptor_, -1);
        read_only_reason_ = std::exchange(other.read_only_reason_, {});
    }
    return *this;
}

bool FolderLock::held() const { return descriptor_ >= 0; }

#endif

FolderLock::~FolderLock() { release(); }
