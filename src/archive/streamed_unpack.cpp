#include "archive/streamed_unpack.h"

#include <chrono>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_directory.h"
#include "archive/disk_room.h"
#include "archive/member_name.h"
#include "archive/member_output.h"
#include "archive/member_path.h"
#include "archive/member_reader.h"
#include "archive/zip_records.h"
#include "platform/launcher_error.h"
#include "platform/positional_file.h"

namespace fs = std::filesystem;

namespace {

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

StreamedUnpack::StreamedUnpack(fs::path archive, fs::path folder, const std::atomic<bool>& cancel, StreamPace pace)
    : archive_(std::move(archive)), folder_(std::move(folder)), cancel_(cancel), pace_(pace) {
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
    follower_ = std::thread([this] { follow(); });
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

void StreamedUnpack::abandon() {
    {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
        told_to_stop_.store(true);
    }
    changed_.notify_all();
    if (follower_.joinable()) follower_.join();
}

void StreamedUnpack::stop_following() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        told_to_stop_.store(true);
    }
    changed_.notify_all();
    if (follower_.joinable()) follower_.join();
}

bool StreamedUnpack::wait_for(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // The cancel has no notice of its own: looked at now and then.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return arrived_ >= bytes || complete_ || ended_ || abandoned_; })) {
        if (cancel_.load()) return false;
    }
    // Once the whole archive is there, the members left are unpacked on every core instead.
    return arrived_ >= bytes && !ended_ && !abandoned_ && !cancel_.load();
}

bool StreamedUnpack::may_end_at(std::uint64_t end) {
    const std::lock_guard lock(mutex_);
    return announced_ == 0 || end <= announced_;
}

void StreamedUnpack::follow() {
    try {
        follow_members();
    } catch (const fs::filesystem_error& error) {
        failure_ = std::make_exception_ptr(as_launcher_error(error, archive_));
    } catch (...) {
        failure_ = std::current_exception();
    }
    following_.store(false);
}

void StreamedUnpack::follow_members() {
    const UnpackTarget target = unpack_target(folder_);
    WorkerBuffers buffers;
    // Abandoned or ended, the stream lets go at once: a member half written is written again
    // (or dropped) by finish().
    const UnpackStop stop{.cancel = cancel_, .pool = nullptr, .told = &told_to_stop_};
    std::set<fs::path> folders_made;
    std::uint64_t taken = 0;
    std::uint64_t at = 0;
    // Every offset below comes from the archive's own fields, which a hostile one sets near 2^64.
    for (std::optional<std::uint64_t> fixed_end = checked_sum(at, local_header_size); fixed_end && wait_for(*fixed_end);
         fixed_end = checked_sum(at, local_header_size)) {
        if (!buffers.archive) buffers.archive.emplace(archive_);
        const PositionalFile& file = *buffers.archive;
        char fixed[local_header_size];
        if (file.read_at(at, fixed, sizeof fixed) != sizeof fixed) return;
        const std::optional<LocalHeader> header = read_local_header(std::string_view(fixed, sizeof fixed));
        // The central directory, or a member the stream cannot place: the rest waits for finish().
        if (!header || header->fields.encrypted() || header->fields.has_data_descriptor() ||
            (header->fields.method != method_stored && header->fields.method != method_deflated)) {
            return;
        }
        const std::optional<std::uint64_t> records_end = checked_sum(at, header->length());
        if (!records_end || !may_end_at(*records_end) || !wait_for(*records_end)) return;
        std::string records(static_cast<std::size_t>(header->length()) - local_header_size, '\0');
        if (file.read_at(at + local_header_size, records.data(), records.size()) != records.size()) return;
        const std::string_view extra = std::string_view(records).substr(header->name_length);
        std::string raw_name = records.substr(0, header->name_length);
        std::string path_name = decode_member_name(raw_name, header->fields.flags, extra);
        DirectoryEntry entry{.name = std::move(raw_name),
                             .path_name = std::move(path_name),
                             .fields = header->fields,
                             .local_offset = at,
                             .mode = 0};
        read_local_zip64(entry.fields, extra);
        if (entry.fields.packed_size == zip64_marker || entry.fields.size == zip64_marker) return;
        const std::optional<std::uint64_t> data_end = checked_sum(*records_end, entry.fields.packed_size);
        if (!data_end || !may_end_at(*data_end) || !wait_for(*data_end)) return;
        const std::uint64_t end = *data_end;

        const std::string& name = entry.path_name;
        const fs::path relative = map_member_path(name);
        const bool is_folder = name.ends_with('/') || name.ends_with('\\');
        const bool left_to_finish = !is_folder && entry.fields.size == 0;
        if (!relative.empty()) {
            // A member there is no room for is left to finish(), whose check weighs the whole archive.
            taken = saturating_add(taken, allocation(entry.fields.size, unit_));
            if (taken > usable_) return;
            std::vector<fs::path> missing;
            for (fs::path folder = is_folder ? relative : relative.parent_path();
                 !folder.empty() && !folders_made.contains(folder); folder = folder.parent_path()) {
                missing.push_back(folder);
            }
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                prepare_folder(target, *it);
                folders_made.insert(*it);
            }
            if (!is_folder && !left_to_finish) {
                const PlannedMember planned{.index = 0,
                                            .relative = relative.native(),
                                            .is_folder = false,
                                            .size = entry.fields.size,
                                            .stored_as = StoredAs::other,
                                            .mode = 0};
                MemberReader member(file, entry, end, buffers.input);
                write_member(member, planned, target, buffers, stop);
                if (stop.requested()) return;
            }
        }
        streamed_.members.push_back({.offset = at,
                                     .name = name,
                                     .fields = entry.fields,
                                     .relative = relative.native(),
                                     .is_folder = is_folder,
                                     .left_to_finish = left_to_finish});
        at = end;
        streamed_.end = at;
    }
}

bool StreamedUnpack::finish() {
    if (pace_ == StreamPace::every_member) {
        {
            const std::lock_guard lock(mutex_);
            complete_ = true;
        }
        changed_.notify_all();
        if (follower_.joinable()) follower_.join();
    }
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
