#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archive_directory.h"
#include "platform/positional_file.h"

// One member's bytes, unpacked, read in pieces on the thread that writes them.
class MemberBytes {
  public:
    virtual ~MemberBytes() = default;

    // The member's name, for messages.
    virtual const std::string& name() const = 0;

    // Fills `out` with up to `capacity` bytes and returns how many; 0 once the member ended.
    // Throws LauncherError naming the member.
    virtual std::size_t read(char* out, std::size_t capacity) = 0;
};

// Reads a stored or deflated member (the methods releases use) at its own offsets of `archive`, a
// file the calling thread holds for itself, so that no read waits for another thread's. It
// inflates here and checks the CRC-32 of the central directory once the data ends. `input` holds
// the compressed bytes on their way: the member's local header and, for a small member, its whole
// data come in one read when it opens.
class MemberReader : public MemberBytes {
  public:
    // Throws LauncherError naming the member when its local header is missing, disagrees with
    // `entry`, or leads to data that runs past `records_end` (where the next member's records
    // or the central directory begin).
    MemberReader(const PositionalFile& archive, const DirectoryEntry& entry, std::uint64_t records_end,
                 std::vector<char>& input);
    ~MemberReader() override;
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    const std::string& name() const override { return name_; }
    std::size_t read(char* out, std::size_t capacity) override;

  private:
    // The next data bytes as stored, at most `capacity`: those read with the header, then more
    // from the file. 0 at the data's end.
    std::size_t read_packed(char* out, std::size_t capacity);
    std::size_t read_deflated(char* out, std::size_t capacity);
    void check_sum() const;

    const PositionalFile& archive_;
    std::vector<char>& input_;
    std::string name_;
    std::uint64_t data_offset_ = 0;
    std::uint64_t packed_size_ = 0;
    std::uint64_t packed_read_ = 0;
    std::size_t held_begin_ = 0;  // data bytes in `input_` read with the header
    std::size_t held_end_ = 0;
    std::uint32_t declared_crc_ = 0;
    std::uint32_t crc_ = 0;
    z_stream stream_{};
    bool inflating_ = false;
    bool ended_ = false;
};

// One libzip handle on a whole archive, for members of another method or encrypted ones, which
// libzip reads. A libzip archive is not thread-safe: every call on it, or on a member opened
// through it, holds `mutex`.
class SharedArchive {
  public:
    // Throws LauncherError when `file` is not a ZIP archive or cannot be read.
    explicit SharedArchive(const std::filesystem::path& file);
    ~SharedArchive();
    SharedArchive(const SharedArchive&) = delete;
    SharedArchive& operator=(const SharedArchive&) = delete;

    // For calls on the archive while no other thread may use it, or while holding `mutex`.
    zip_t* get() const { return archive_; }
    std::mutex mutex;

  private:
    zip_t* archive_ = nullptr;
};

// Member `index` (in the central directory's order) read and checked by libzip, under the
// archive's lock.
class LibzipMemberReader : public MemberBytes {
  public:
    LibzipMemberReader(SharedArchive& archive, std::uint64_t index, std::string name);
    ~LibzipMemberReader() override;
    LibzipMemberReader(const LibzipMemberReader&) = delete;
    LibzipMemberReader& operator=(const LibzipMemberReader&) = delete;

    const std::string& name() const override { return name_; }
    std::size_t read(char* out, std::size_t capacity) override;

  private:
    SharedArchive& archive_;
    std::string name_;
    zip_file_t* member_ = nullptr;
};
