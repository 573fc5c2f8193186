#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A folder that runs out of room. Where this process may mount, it is a tmpfs of
// `tmpfs_bytes`: writes fail with "No space left on device" once it is full. Elsewhere every
// file this process writes is limited to `file_limit_bytes` (RLIMIT_FSIZE, SIGXFSZ ignored so
// that the write fails with "File too large" instead of killing the process), but only while a
// Limit returned by limit() lives, so the test's own set-up and checks write freely.
class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& folder, std::uintmax_t tmpfs_bytes, std::uintmax_t file_limit_bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool is_tmpfs() const { return tmpfs_; }
    // How the disk is made small, for the fault table: "tmpfs of 2 MiB".
    std::string method() const;

    class Limit {
      public:
        explicit Limit(std::uintmax_t bytes);  // 0: no limit to set
        ~Limit();
        Limit(const Limit&) = delete;
        Limit& operator=(const Limit&) = delete;

      private:
        bool active_ = false;
        std::uintmax_t saved_soft_ = 0;
        void (*saved_handler_)(int) = nullptr;
    };
    // The room runs out while the result lives (a tmpfs is always small; nothing to do there).
    Limit limit() const { return Limit(tmpfs_ ? 0 : file_limit_); }

    // Gives the disk room again (a tmpfs is remounted `bytes` large), so the test can show that
    // the program goes on once the user freed some space.
    void grow(std::uintmax_t bytes);

  private:
    std::filesystem::path folder_;
    bool tmpfs_ = false;
    std::uintmax_t tmpfs_bytes_;
    std::uintmax_t file_limit_;
};

// "2 MiB", "128 KiB", "300 B".
std::string size_text(std::uintmax_t bytes);
