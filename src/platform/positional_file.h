#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// A file opened for reading at offsets of the caller's choosing (pread, or ReadFile with an
// offset on Windows), with no position of its own: each thread that reads one archive holds its
// own, so that no read waits for another. Others may go on writing the file while it is open
// (a download appending to it); on Windows it does not keep the file from being removed, so it
// must be closed before a file of the same name is created again.
class PositionalFile {
  public:
    // Throws LauncherError ("read") when `file` cannot be opened.
    explicit PositionalFile(const std::filesystem::path& file);
    ~PositionalFile();
    PositionalFile(const PositionalFile&) = delete;
    PositionalFile& operator=(const PositionalFile&) = delete;

    // Reads up to `length` bytes at `offset` into `out` and returns how many it read: fewer only
    // where the file ends. Throws LauncherError on a failed read.
    std::size_t read_at(std::uint64_t offset, char* out, std::size_t length) const;

    // The file's size now. Throws LauncherError.
    std::uint64_t size() const;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
};
