#pragma once

#include <filesystem>
#include <string>

#include "platform/launcher_error.h"

// The lock file a running launcher holds in its launcher folder. A file, so listings of folders
// never show it.
inline constexpr const char* folder_lock_file_name = "launcher.lock";

// What FolderLock throws when another process holds the folder's lock: most likely a launcher
// already running there, which a second start can then bring forward.
class FolderInUse : public LauncherError {
  public:
    using LauncherError::LauncherError;
};

// An exclusive lock on a launcher folder, held for as long as the object lives: two launchers in
// one folder would share its temporary names and "temp.zip". The lock is an flock (LockFileEx on
// Windows) on "launcher.lock" in the folder, created when missing; the system drops it when the
// process ends, however it ends, so a crashed launcher never leaves its folder locked. The file
// is not passed on to programs the launcher starts, so a game still running after the launcher
// ended does not keep the folder locked.
//
// A folder that has no lock file and can take none, as on a read-only disk or without the right
// to write there, is taken without a lock: held() is false and read_only_reason() says why.
// Nothing can be written there, so two launchers in it have nothing to collide on, and every
// action that writes fails on its own.
class FolderLock {
  public:
    FolderLock() = default;  // holds nothing
    // Throws FolderInUse naming the folder when another process holds it, and LauncherError when
    // the lock file can be neither created nor opened for another reason (a missing folder).
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const;
    // The system's reason why the lock file could not be created, for a folder taken without a
    // lock; empty otherwise.
    const std::string& read_only_reason() const { return read_only_reason_; }

  private:
    void release() noexcept;
    std::string read_only_reason_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
};
