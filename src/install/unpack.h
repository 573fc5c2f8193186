#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/zip_records.h"

// How many unpacked bytes each unpacking thread writes at a time.
inline constexpr std::size_t unpack_buffer_size = 256 * 1024;

// The members a StreamedUnpack unpacked while the archive arrived, as their local headers said:
// every member whose local header lies before `end`, in the order they lie.
struct StreamedMembers {
    struct Member {
        std::uint64_t offset = 0;  // of its local header
        std::string name;
        MemberFields fields;
    };
    std::vector<Member> members;
    std::uint64_t end = 0;
};

struct UnpackOptions {
    // Threads that write members, the caller's among them; 0: one per core, at most eight.
    std::size_t threads = 0;
    // Members already unpacked into the folder: each must agree with the central directory
    // (name, method, sizes, checksum, offset), and only the others are unpacked.
    const StreamedMembers* streamed = nullptr;
};

// Unpacks every member of the ZIP archive `archive` into `folder`, creating folders as needed and
// replacing files of the same name (of members landing on the same path, the archive's last one).
// Member paths go through map_member_path, so nothing lands outside `folder`. Before writing
// anything it refuses an archive whose members' data overlap and one whose members take more of
// the disk of `folder` than it has free less 64 MiB (each member its size rounded up to the disk's
// allocation unit, plus its entry in its folder); it then makes or checks every folder the members need,
// once each, and writes the files on up to eight threads (one per core), the largest members
// first, each thread reading the archive at its own offsets. While unpacking, a member whose local
// header disagrees with the central directory fails, and so does one that yields more or fewer
// bytes than it declares. Each member is streamed through a bounded buffer (members may be GiBs;
// zip64 archives work). A link member is written as a plain file holding its target's text: the
// archive never creates a link, and a link already on disk that leads outside `folder` is never
// written through. On POSIX systems a member's read/write/execute bits are kept less the process's
// umask for the group and the others (never setuid, setgid or an owner; the owner may always read
// and write). Throws LauncherError for the first member that fails, once the other threads
// stopped; what was unpacked stays, a member cut short among it. Returns false when `cancel` was
// set: once it is, each thread writes at most one more buffer (unpack_buffer_size bytes) into the
// member it is writing, then stops.
bool unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    const std::atomic<bool>& cancel, UnpackOptions options = {});

// Called with each member's file once it is written whole, from the thread that wrote it, by the
// unpacking of the whole archive and by the stream alike: the seam through which a test stops an
// installation at a named point of its unpacking (after its first file, say). Nothing by default.
// Returns the hook it replaced, to be put back; never replaced while an unpacking runs.
using MemberWrittenHook = std::function<void(const std::filesystem::path& file)>;
MemberWrittenHook replace_member_written_hook(MemberWrittenHook hook);

// How far a StreamedUnpack gets before finish(). Where it stands then decides which members the
// final unpacking writes and, for an archive that barely fits, which check refuses it; the program
// streams alongside the download, and a test picks where the stream stands instead.
enum class StreamPace {
    alongside,       // as the bytes arrive; finish() stops it at the next member
    after_download,  // not at all: finish() unpacks the whole archive
    every_member,    // as the bytes arrive, and finish() first lets it unpack all it can of them
};

// Unpacks an archive while it is being written (downloaded) into `archive`: told how many bytes
// the file holds, a thread of its own follows the local headers from the first byte and unpacks
// each stored or deflated member, one after the other, once its data have all arrived, into
// `folder` (which exists), under the rules of unpack_archive; it counts what they take of the disk
// against the room the disk had when the unpack was made. It stops at the first member it cannot
// place (a data descriptor in place of sizes, another method, encryption, no room left for it) or
// at the central directory. finish() stops it (see StreamPace) and then checks every member it
// unpacked against the central directory and unpacks the others (see UnpackOptions::streamed); a
// disagreement fails. Once the file is emptied to start over, what was streamed is dropped, and
// finish() unpacks the whole archive anew.
class StreamedUnpack {
  public:
    StreamedUnpack(std::filesystem::path archive, std::filesystem::path folder, const std::atomic<bool>& cancel,
                   StreamPace pace = StreamPace::alongside);
    ~StreamedUnpack();
    StreamedUnpack(const StreamedUnpack&) = delete;
    StreamedUnpack& operator=(const StreamedUnpack&) = delete;

    // The file holds `bytes` bytes, from its start.
    void arrived(std::uint64_t bytes);
    // The file is about to be emptied: the following thread stops, within one buffer of the
    // member it is writing, and lets go of it.
    void abandon();
    // Whether the following thread still runs: it ends at the first member it cannot place, at
    // the central directory, on a failure, or when told to stop.
    bool following() const { return following_.load(); }
    // The whole archive arrived. Throws LauncherError as unpack_archive does, or for the first
    // member the stream failed on; returns false when `cancel` was set.
    bool finish();

  private:
    void follow();
    void follow_members();
    // Waits until the file holds `bytes` bytes; false when the stream is to stop (finish(),
    // abandon() or the cancel came first), or when the whole archive arrived with fewer.
    bool wait_for(std::uint64_t bytes);
    void stop_following();

    const std::filesystem::path archive_;
    const std::filesystem::path folder_;
    const std::atomic<bool>& cancel_;
    const StreamPace pace_;
    // The disk's room before the download wrote to it: what the stream may fill.
    std::uint64_t usable_ = 0;
    std::uint64_t unit_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t arrived_ = 0;
    bool complete_ = false;  // the whole archive arrived
    bool ended_ = false;
    bool abandoned_ = false;
    std::atomic<bool> following_{true};
    std::atomic<bool> told_to_stop_{false};  // abandon() or the end: looked at between buffers
    std::exception_ptr failure_;
    StreamedMembers streamed_;
    std::thread follower_;
};
