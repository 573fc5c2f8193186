#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

// A new plain file (see create_plain_file) written at offsets of the caller's choosing, for an
// archive of which only some parts are fetched. Bytes never written read as zeros; where the disk
// allows, they take no room.
class PositionalOutput {
  public:
    // Throws LauncherError ("write", the file) when it cannot be created.
    explicit PositionalOutput(const std::filesystem::path& file);
    ~PositionalOutput();
    PositionalOutput(const PositionalOutput&) = delete;
    PositionalOutput& operator=(const PositionalOutput&) = delete;

    // Throws LauncherError ("write", the file).
    void write_at(std::uint64_t offset, const char* data, std::size_t length);
    // Hands what was written to the system, so that a reader of the file sees it. Throws
    // LauncherError ("write", the file).
    void flush();
    // Flushes and closes the file. Throws LauncherError ("write", the file).
    void close();

  private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};
