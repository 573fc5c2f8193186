#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "archive/unpack.h"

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

    // The file holds `bytes` bytes, from its start, of the `announced` bytes the whole archive
    // takes (0 when the download does not say): a member said to end past them is left to finish().
    void arrived(std::uint64_t bytes, std::uint64_t announced = 0);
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
    // Whether a record said to end at `end` may lie in the archive: not past what the download
    // announces.
    bool may_end_at(std::uint64_t end);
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
    std::uint64_t announced_ = 0;
    bool complete_ = false;  // the whole archive arrived
    bool ended_ = false;
    bool abandoned_ = false;
    std::atomic<bool> following_{true};
    std::atomic<bool> told_to_stop_{false};  // abandon() or the end: looked at between buffers
    std::exception_ptr failure_;
    StreamedMembers streamed_;
    std::thread follower_;
};
