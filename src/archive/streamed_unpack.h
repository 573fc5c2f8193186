#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "archive/member_output.h"
#include "archive/recent_bytes.h"
#include "archive/unpack.h"
#include "archive/zip_records.h"
#include "platform/positional_file.h"

// How far a StreamedUnpack gets before finish(). Where it stands then decides which members the
// final unpacking writes and, for an archive that barely fits, which check refuses it; the program
// streams alongside the download, and a test picks where the stream stands instead.
enum class StreamPace {
    alongside,       // as the bytes arrive; finish() stops it at the next member
    after_download,  // not at all: finish() unpacks the whole archive
    every_member,    // as the bytes arrive, and finish() first lets it unpack all it can of them
};

// Unpacks an archive while it is being written (downloaded) into `archive`: told how many bytes
// the file holds, and handed them where it can, a thread of its own follows the local headers
// from the first byte and hands each stored or deflated member to a few worker threads, which
// unpack it as its bytes arrive into `folder` (which exists), under the rules of unpack_archive;
// it counts what they take of the disk against the room the disk had when the unpack was made. A
// deflated member with a data descriptor is unpacked by the following thread itself, which learns
// only from its data where the next member begins; its descriptor must agree with its data. It
// stops at the first member it cannot place (a stored one with a data descriptor, another method,
// encryption, a second member on the same file, no room left for it) or at the central directory.
// finish() stops it (see StreamPace) and then checks every member it unpacked against the central
// directory and unpacks the others (see UnpackOptions::streamed); a disagreement fails. Once the
// file is emptied to start over, what was streamed is dropped, and finish() unpacks the whole
// archive anew.
class StreamedUnpack {
  public:
    StreamedUnpack(std::filesystem::path archive, std::filesystem::path folder, const std::atomic<bool>& cancel,
                   StreamPace pace = StreamPace::alongside);
    ~StreamedUnpack();
    StreamedUnpack(const StreamedUnpack&) = delete;
    StreamedUnpack& operator=(const StreamedUnpack&) = delete;

    // The file holds `bytes` bytes, from its start, of the `announced` bytes the whole archive
    // takes (0 when the download does not say): a member said to end past them is left to finish().
    void arrived(std::uint64_t bytes, std::uint64_t announced = 0);
    // The same, its last `length` bytes being `data`, just written: the stream reads them from
    // memory while they are recent, rather than from the file.
    void arrived(std::uint64_t bytes, std::uint64_t announced, const char* data, std::size_t length);
    // The file is about to be emptied: every thread of the stream stops, within one buffer of the
    // member it is writing, and lets go of it.
    void abandon();
    // Whether the stream still runs: the following thread (which ends at the first member it
    // cannot place, at the central directory, on a failure, or when told to stop), or a member
    // handed to the workers and not yet written.
    bool following() const;
    // The whole archive arrived. Throws LauncherError as unpack_archive does, or for the first
    // member the stream failed on; returns false when `cancel` was set.
    bool finish();

  private:
    class Reader;
    // A member whose sizes the local header gave, for a worker to write.
    struct Job {
        std::uint64_t data_offset = 0;
        MemberFields fields;
        std::string name;  // printable, for messages
        std::filesystem::path::string_type relative;
    };

    void follow();
    void follow_members();
    void run_workers();
    void work(Reader& reader, WorkerBuffers& buffers, const UnpackTarget& target);
    // Waits until the file holds `bytes` bytes; false when the following thread is to stop
    // (finish(), abandon(), a failure or the cancel came first), or when the whole archive
    // arrived with fewer.
    bool wait_for(std::uint64_t bytes);
    // Whether a record said to end at `end` may lie in the archive: not past what the download
    // announces.
    bool may_end_at(std::uint64_t end);
    // Waits until the byte at `offset` arrived, for the thread whose stop `stop` is, and copies
    // what arrived from there, at most `length` bytes: see ArrivingSource.
    std::size_t read_arrived(std::uint64_t offset, char* out, std::size_t length, std::optional<PositionalFile>& file,
                             const std::atomic<bool>& stop);
    // Hands `job` to the workers, once they have room for it; false when told to stop first.
    bool hand_over(Job job);
    void fail(std::exception_ptr failure);
    void stop_following();
    // Wakes the follower and the workers, told to stop already, waits for both, then drops the jobs left.
    void join_threads();

    const std::filesystem::path archive_;
    const std::filesystem::path folder_;
    const std::atomic<bool>& cancel_;
    const StreamPace pace_;
    // The disk's room before the download wrote to it: what the stream may fill.
    std::uint64_t usable_ = 0;
    std::uint64_t unit_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;       // bytes arrived, or a stop
    std::condition_variable jobs_changed_;  // a member handed out or taken, or a stop
    std::uint64_t arrived_ = 0;
    std::uint64_t announced_ = 0;
    RecentBytes recent_;
    bool complete_ = false;  // the whole archive arrived
    bool ended_ = false;
    bool abandoned_ = false;
    std::deque<Job> jobs_;
    std::size_t jobs_running_ = 0;
    bool no_more_jobs_ = false;
    std::atomic<bool> following_{true};
    std::atomic<bool> told_to_stop_{false};  // the following thread's stop, looked at between buffers
    std::atomic<bool> workers_stop_{false};  // abandon() or the end: the workers', the same way
    std::exception_ptr failure_;
    StreamedMembers streamed_;
    std::thread follower_;
    std::thread workers_;
};
