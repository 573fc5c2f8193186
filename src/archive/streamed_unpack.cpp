#include "archive/streamed_unpack.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive_directory.h"
#include "archive/arriving_member.h"
#include "archive/disk_room.h"
#include "archive/member_name.h"
#include "archive/member_output.h"
#include "archive/member_path.h"
#include "platform/ascii_text.h"
#include "platform/file_name_key.h"
#include "platform/launcher_error.h"
#include "platform/worker_pool.h"

namespace fs = std::filesystem;

namespace {

// The recent bytes kept in memory, for workers a little behind the download; those further behind
// read the file.
constexpr std::size_t recent_bytes_kept = 4u << 20;
// Members waiting for a worker: the following thread goes no further ahead than this.
constexpr std::size_t most_jobs_waiting = 256;
constexpr std::uint32_t data_descriptor_signature = 0x08074b50;
constexpr std::uint16_t zip64_block = 0x0001;
constexpr std::uint16_t data_descriptor_flag = 0x0008;

// A failure of the file system's own, reported as every other failure of the unpacking is.
LauncherError as_launcher_error(const fs::filesystem_error& error, const fs::path& archive) {
    return LauncherError("unpack", error.path1().empty() ? archive : error.path1(), error.code());
}

// a + b, or nothing when the sum would not fit: a record that says it ends there lies.
std::optional<std::uint64_t> checked_sum(std::uint64_t a, std::uint64_t b) {
    if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::nullopt;
    return a + b;
}

}  // namespace

// The stream's bytes for one thread, through the thread's own descriptor of the file.
class StreamedUnpack::Reader : public ArrivingSource {
  public:
    Reader(StreamedUnpack& stream, std::optional<PositionalFile>& file, const std::atomic<bool>& stop)
        : stream_(stream), file_(file), stop_(stop) {}

    std::size_t read_arrived(std::uint64_t offset, char* out, std::size_t length) override {
        return stream_.read_arrived(offset, out, length, file_, stop_);
    }
    bool stopped() const override { return stop_.load() || stream_.cancel_.load(); }

  private:
    StreamedUnpack& stream_;
    std::optional<PositionalFile>& file_;
    const std::atomic<bool>& stop_;
};

StreamedUnpack::StreamedUnpack(fs::path archive, fs::path folder, const std::atomic<bool>& cancel, StreamPace pace)
    : archive_(std::move(archive)), folder_(std::move(folder)), cancel_(cancel), pace_(pace), recent_(0) {
    if (pace_ == StreamPace::after_download) {
        following_.store(false);
        return;
    }
    try {
        const DiskRoom room = disk_room(folder_);
        usable_ = room.usable;
        unit_ = room.unit;
    } catch (const LauncherError&) {
        failure_ = std::current_exception();
        following_.store(false);
        return;
    }
    recent_ = RecentBytes(recent_bytes_kept);
    follower_ = std::thread([this] { follow(); });
    workers_ = std::thread([this] { run_workers(); });
}

StreamedUnpack::~StreamedUnpack() { stop_following(); }

void StreamedUnpack::arrived(std::uint64_t bytes, std::uint64_t announced) {
    {
        const std::lock_guard lock(mutex_);
        arrived_ = bytes;
        announced_ = announced;
    }
    changed_.notify_all();
}

void StreamedUnpack::arrived(std::uint64_t bytes, std::uint64_t announced, const char* data, std::size_t length) {
    {
        const std::lock_guard lock(mutex_);
        arrived_ = bytes;
        announced_ = announced;
        recent_.append(bytes, data, length);
    }
    changed_.notify_all();
}

bool StreamedUnpack::following() const {
    const std::lock_guard lock(mutex_);
    return following_.load() || !jobs_.empty() || jobs_running_ > 0;
}

void StreamedUnpack::abandon() {
    {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
        told_to_stop_.store(true);
        workers_stop_.store(true);
    }
    join_threads();
}

void StreamedUnpack::stop_following() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        no_more_jobs_ = true;
        told_to_stop_.store(true);
        workers_stop_.store(true);
    }
    join_threads();
}

void StreamedUnpack::join_threads() {
    changed_.notify_all();
    jobs_changed_.notify_all();
    if (follower_.joinable()) follower_.join();
    if (workers_.joinable()) workers_.join();
    const std::lock_guard lock(mutex_);
    jobs_.clear();
}

void StreamedUnpack::fail(std::exception_ptr failure) {
    {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
        // Nothing more is handed out; what the workers hold they finish, its bytes being on the way.
        told_to_stop_.store(true);
    }
    changed_.notify_all();
    jobs_changed_.notify_all();
}

bool StreamedUnpack::wait_for(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // The cancel has no notice of its own: looked at now and then.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return arrived_ >= bytes || complete_ || told_to_stop_.load(); })) {
        if (cancel_.load()) return false;
    }
    // Once the whole archive is there, the members left are unpacked on every core instead.
    return arrived_ >= bytes && !told_to_stop_.load() && !cancel_.load();
}

bool StreamedUnpack::may_end_at(std::uint64_t end) {
    const std::lock_guard lock(mutex_);
    return announced_ == 0 || end <= announced_;
}

std::size_t StreamedUnpack::read_arrived(std::uint64_t offset, char* out, std::size_t length,
                                         std::optional<PositionalFile>& file, const std::atomic<bool>& stop) {
    std::size_t there = 0;
    {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, std::chrono::milliseconds(50),
                                  [&] { return arrived_ > offset || complete_ || stop.load(); })) {
            if (cancel_.load()) return 0;
        }
        if (stop.load() || cancel_.load() || arrived_ <= offset) return 0;
        there = static_cast<std::size_t>(std::min<std::uint64_t>(length, arrived_ - offset));
        if (recent_.copy(offset, out, there)) return there;
    }
    // Fallen out of memory, or from a part of the file kept before: the file has them.
    if (!file) file.emplace(archive_);
    return file->read_at(offset, out, there);
}

bool StreamedUnpack::hand_over(Job job) {
    {
        std::unique_lock lock(mutex_);
        jobs_changed_.wait(
            lock, [&] { return jobs_.size() < most_jobs_waiting || told_to_stop_.load() || workers_stop_.load(); });
        if (told_to_stop_.load() || workers_stop_.load()) return false;
        jobs_.push_back(std::move(job));
    }
    jobs_changed_.notify_all();
    return true;
}

void StreamedUnpack::run_workers() {
    try {
        const UnpackTarget target = unpack_target(folder_);
        // Small members cost their files' creation more than their bytes: one thread per core, as
        // for the whole archive, keeps up with a fast link.
        WorkerPool pool(threads_per_core(8));
        std::vector<WorkerBuffers> buffers(pool.size());
        pool.run(pool.size(), [&](std::size_t worker, std::size_t) {
            Reader reader(*this, buffers[worker].archive, workers_stop_);
            work(reader, buffers[worker], target);
        });
    } catch (...) {
        fail(std::current_exception());
        const std::lock_guard lock(mutex_);
        workers_stop_.store(true);
        jobs_.clear();
    }
}

void StreamedUnpack::work(Reader& reader, WorkerBuffers& buffers, const UnpackTarget& target) {
    const UnpackStop stop{.cancel = cancel_, .pool = nullptr, .told = &workers_stop_};
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            jobs_changed_.wait(lock, [&] { return !jobs_.empty() || no_more_jobs_ || workers_stop_.load(); });
            if (workers_stop_.load() || jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++jobs_running_;
        }
        jobs_changed_.notify_all();
        try {
            ArrivingMember member(reader, std::move(job.name), job.data_offset, job.fields, false, buffers.input);
            const PlannedMember planned{.index = 0,
                                        .relative = job.relative,
                                        .is_folder = false,
                                        .size = job.fields.size,
                                        .stored_as = StoredAs::other,
                                        .mode = 0};
            write_member(member, planned, target, buffers, stop);
        } catch (const fs::filesystem_error& error) {
            fail(std::make_exception_ptr(as_launcher_error(error, archive_)));
        } catch (...) {
            fail(std::current_exception());
        }
        {
            const std::lock_guard lock(mutex_);
            --jobs_running_;
        }
        jobs_changed_.notify_all();
    }
}

void StreamedUnpack::follow() {
    try {
        follow_members();
    } catch (const fs::filesystem_error& error) {
        fail(std::make_exception_ptr(as_launcher_error(error, archive_)));
    } catch (...) {
        fail(std::current_exception());
    }
    following_.store(false);
}

void StreamedUnpack::follow_members() {
    const UnpackTarget target = unpack_target(folder_);
    WorkerBuffers buffers;
    Reader reader(*this, buffers.archive, told_to_stop_);
    // Abandoned or ended, the stream lets go at once: a member half written is written again
    // (or dropped) by finish().
    const UnpackStop stop{.cancel = cancel_, .pool = nullptr, .told = &told_to_stop_};
    // Every offset below comes from the archive's own fields, which a hostile one sets near 2^64.
    const auto read_exactly = [&](std::uint64_t offset, char* out, std::size_t length) {
        const std::optional<std::uint64_t> end = checked_sum(offset, length);
        if (!end || !may_end_at(*end) || !wait_for(*end)) return false;
        for (std::size_t done = 0; done < length;) {
            const std::size_t got =
                read_arrived(offset + done, out + done, length - done, buffers.archive, told_to_stop_);
            if (got == 0) return false;
            done += got;
        }
        return true;
    };
    std::set<fs::path> folders_made;
    // By file_name_key, text of streamed_'s: the files workers write at once.
    std::unordered_set<PathTextView> files;
    // Empty members left to finish(), files or folders: a later member may go inside one.
    std::unordered_set<PathTextView> undecided;
    std::uint64_t taken = 0;
    std::uint64_t at = 0;
    for (;;) {
        char fixed[local_header_size];
        if (!read_exactly(at, fixed, sizeof fixed)) return;
        const std::optional<LocalHeader> header = read_local_header(std::string_view(fixed, sizeof fixed));
        // The central directory, or a member the stream cannot place: the rest waits for finish().
        if (!header || header->fields.encrypted() ||
            (header->fields.method != method_stored && header->fields.method != method_deflated)) {
            return;
        }
        // Stored data whose length follows them has no end to be found.
        const bool sizes_follow = header->fields.has_data_descriptor();
        if (sizes_follow && header->fields.method != method_deflated) return;
        std::string records(static_cast<std::size_t>(header->length()) - local_header_size, '\0');
        if (!read_exactly(at + local_header_size, records.data(), records.size())) return;
        const std::string_view extra = std::string_view(records).substr(header->name_length);
        std::string name = decode_member_name(records.substr(0, header->name_length), header->fields.flags, extra);
        MemberFields fields = header->fields;
        read_local_zip64(fields, extra);
        if (!sizes_follow && (fields.packed_size == zip64_marker || fields.size == zip64_marker)) return;
        const std::uint64_t data_offset = at + header->length();
        // Where its data end, known here unless the sizes follow them.
        const std::optional<std::uint64_t> data_end = checked_sum(data_offset, fields.packed_size);
        if (!data_end || !may_end_at(*data_end)) return;
        std::uint64_t end = *data_end;

        const fs::path relative = map_member_path(name);
        const bool is_folder = name.ends_with('/') || name.ends_with('\\');
        const bool is_file = !relative.empty() && !is_folder;
        // Kept once, for the check of finish() and the sets above alike.
        const std::string_view kept_name = streamed_.names.add(name);
        const PathTextView kept_relative = lasting_path_text(streamed_.paths, relative.native(), kept_name);
        const auto lasting_key = [&] {
            const fs::path::string_type key = file_name_key(relative.native());
            return key == kept_relative ? kept_relative : streamed_.paths.add(key);
        };
        // An empty member whose name ends in no slash may be a folder, which only the central
        // directory's mode tells: its file is left to finish().
        bool left_to_finish = is_file && !sizes_follow && fields.size == 0;
        if (!relative.empty()) {
            // Two members on one file, or a file where a folder goes, are left to finish(), which
            // keeps the archive's last one.
            const fs::path::string_type key = file_name_key(relative.native());
            if (is_file && (files.contains(key) || undecided.contains(key) || folders_made.contains(relative))) return;
            std::vector<fs::path> missing;
            for (fs::path folder = is_folder ? relative : relative.parent_path();
                 !folder.empty() && !folders_made.contains(folder); folder = folder.parent_path()) {
                if (files.contains(file_name_key(folder.native()))) return;
                missing.push_back(folder);
            }
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                prepare_folder(target, *it);
                folders_made.insert(*it);
            }
        }
        if (!sizes_follow) {
            if (is_file) {
                // A member there is no room for is left to finish(), whose check weighs the whole archive.
                taken = saturating_add(taken, allocation(fields.size, unit_));
                if (taken > usable_) return;
                (left_to_finish ? undecided : files).insert(lasting_key());
                if (!left_to_finish && !hand_over(Job{.data_offset = data_offset,
                                                      .fields = fields,
                                                      .name = printable_text(name),
                                                      .relative = relative.native()})) {
                    return;
                }
            }
        } else {
            // Only its data tell where it ends: this thread unpacks it, writing it only where a file goes.
            ArrivingMember member(reader, printable_text(name), data_offset, fields, true, buffers.input);
            const std::uint64_t most = taken < usable_ ? usable_ - taken : 0;
            std::optional<std::uint64_t> written;
            if (is_file) {
                files.insert(lasting_key());
                written = write_member_of_unknown_size(member, relative.native(), most, target, buffers, stop);
            } else {
                written = 0;
                while (written && !stop.requested()) {
                    const std::size_t read = member.read(buffers.output.data(), buffers.output.size());
                    if (read == 0) break;
                    written = *written + read <= most ? std::optional(*written + read) : std::nullopt;
                }
                if (stop.requested()) written.reset();
            }
            if (!written) return;
            if (is_file) taken = saturating_add(taken, allocation(*written, unit_));
            if (taken > usable_) return;
            end = member.data_end();
            const bool zip64_sizes = find_extra_block(extra, zip64_block).has_value();
            char descriptor[4 + 4 + 8 + 8];
            if (!read_exactly(end, descriptor, 4)) return;
            const std::size_t signature = read_le32(descriptor) == data_descriptor_signature ? 4 : 0;
            const std::size_t length = signature + 4 + (zip64_sizes ? 16 : 8);
            if (!read_exactly(end, descriptor, length)) return;
            const char* values = descriptor + signature;
            const std::uint32_t crc = read_le32(values);
            const std::uint64_t packed_size = zip64_sizes ? read_le64(values + 4) : read_le32(values + 4);
            const std::uint64_t size = zip64_sizes ? read_le64(values + 12) : read_le32(values + 8);
            if (crc != member.crc()) {
                throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(name),
                                    "CRC error: the member's bytes do not match the checksum it declares");
            }
            if (packed_size != member.packed_size() || size != *written) {
                throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(name),
                                    "malformed archive: the member's data descriptor disagrees with its data on "
                                    "its sizes");
            }
            // What the descriptor says is what the central directory must say.
            fields = {.flags = static_cast<std::uint16_t>(fields.flags & ~data_descriptor_flag),
                      .method = fields.method,
                      .crc = crc,
                      .packed_size = packed_size,
                      .size = size};
            end += length;
            if (is_file && size == 0) {
                left_to_finish = true;
                fs::remove(target.folder / relative);
                files.erase(file_name_key(relative.native()));
                undecided.insert(lasting_key());
            }
        }
        streamed_.members.push_back({.offset = at,
                                     .name = kept_name,
                                     .fields = fields,
                                     .relative = kept_relative,
                                     .is_folder = is_folder,
                                     .left_to_finish = left_to_finish});
        at = end;
        streamed_.end = at;
    }
}

bool StreamedUnpack::finish() {
    {
        const std::lock_guard lock(mutex_);
        complete_ = true;
        // Alongside, the members left are unpacked on every core instead.
        if (pace_ != StreamPace::every_member) told_to_stop_.store(true);
    }
    changed_.notify_all();
    jobs_changed_.notify_all();
    if (follower_.joinable()) follower_.join();
    {
        // Every member handed out is written: its bytes are all there.
        const std::lock_guard lock(mutex_);
        no_more_jobs_ = true;
    }
    jobs_changed_.notify_all();
    if (workers_.joinable()) workers_.join();
    stop_following();
    // What the stream unpacked of an archive that fails goes with it, as if nothing had begun.
    const auto empty_folder = [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    };
    // On the way out with a failure, which stays the one reported.
    const auto empty_folder_quietly = [&] {
        std::error_code ignored;
        for (fs::directory_iterator it(folder_, ignored), end; !ignored && it != end; it.increment(ignored)) {
            fs::remove_all(it->path(), ignored);
        }
    };
    try {
        if (failure_) std::rethrow_exception(failure_);
        if (cancel_.load()) return false;
        if (abandoned_) {
            // The file was emptied after some of it was unpacked: nothing of that may stay.
            empty_folder();
            return unpack_archive(archive_, folder_, cancel_);
        }
        return unpack_archive(archive_, folder_, cancel_, UnpackOptions{.threads = 0, .streamed = &streamed_});
    } catch (const LauncherError&) {
        empty_folder_quietly();
        throw;
    } catch (const fs::filesystem_error& error) {
        empty_folder_quietly();
        throw as_launcher_error(error, archive_);
    }
}
