#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The last bytes written to a file that grows front to back (a download), kept in memory so that
// readers close behind the writer take them from here rather than read the file again. A fixed
// window: what fell out of it, or came before a gap, is read from the file. Not thread-safe: its
// owner holds a lock around every call.
class RecentBytes {
  public:
    explicit RecentBytes(std::size_t capacity) : window_(capacity) {}

    // The file now ends at `end`, its last `length` bytes being `data`. A piece that does not follow
    // the one before (the file emptied, or a resumed body whose first part was kept) starts anew.
    void append(std::uint64_t end, const char* data, std::size_t length);

    // Copies the file's bytes [offset, offset + length) into `out` when all of them are still in
    // the window; false (and nothing copied) otherwise.
    bool copy(std::uint64_t offset, char* out, std::size_t length) const;

  private:
    std::vector<char> window_;
    std::uint64_t end_ = 0;  // where the file ends: its last byte is held just before
    std::size_t held_ = 0;   // of the bytes before end_, how many are in the window
};
