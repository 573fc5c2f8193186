#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "install/unpack_plan.h"

// One open ZIP archive shared by the threads of an unpacking. A libzip archive is not
// thread-safe, so every call on it, or on a member opened through it, holds `mutex`. Members
// are read through it as stored (deflated members still compressed), which takes little time;
// the inflating and the checksum, the bulk of the work, run on the reading threads outside the
// lock (see MemberReader). One handle keeps one copy of the central directory in memory, and
// libzip's reading of it (a time conversion per member, behind a lock of the C library) once.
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

// Reads one member's bytes, unpacked, on the calling thread, as `member` says they are stored
// (the plan read that from the archive once). Stored and deflated members (the methods releases
// use) are inflated here and checked against the CRC-32 the archive declares once their data
// ends; a member of another method or an encrypted one is left to libzip, which then works under
// the lock. `input` holds the compressed bytes on their way; a member whose compressed bytes fit
// in it is read whole when it opens, with one hold of the lock. Every failure throws
// LauncherError naming the member.
class MemberReader {
  public:
    MemberReader(SharedArchive& archive, const PlannedMember& member, std::vector<char>& input);
    ~MemberReader();
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    // The member's name in the archive.
    const std::string& name() const { return name_; }

    // Fills `out` with up to `capacity` bytes and returns how many; 0 once the member ended.
    std::size_t read(char* out, std::size_t capacity);

  private:
    void read_whole();
    std::size_t read_stored(char* out, std::size_t capacity);
    std::size_t read_deflated(char* out, std::size_t capacity);
    // The next bytes as stored: those read at the start, or more under the lock.
    std::size_t read_raw(char* out, std::size_t capacity);
    void check_sum() const;

    SharedArchive& archive_;
    std::vector<char>& input_;
    std::string name_;
    zip_file_t* member_ = nullptr;  // null once the whole member was read
    std::size_t read_ahead_ = 0;    // bytes of `input_` read at the start
    std::size_t read_ahead_taken_ = 0;
    enum class Decoding { stored, deflated, by_libzip } decoding_ = Decoding::by_libzip;
    std::uint32_t declared_crc_ = 0;
    bool crc_declared_ = false;
    std::uint32_t crc_ = 0;
    z_stream stream_{};
    bool inflating_ = false;
    bool input_ended_ = false;
    bool ended_ = false;
};
