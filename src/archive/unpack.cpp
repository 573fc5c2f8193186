#include "archive/unpack.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_directory.h"
#include "archive/disk_room.h"
#include "archive/member_output.h"
#include "archive/member_path.h"
#include "archive/member_reader.h"
#include "archive/text_blocks.h"
#include "archive/unpack_plan.h"
#include "archive/zip_records.h"
#include "platform/allocation_unit.h"
#include "platform/ascii_text.h"
#include "platform/creation_mask.h"
#include "platform/folder_holds.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/plain_file.h"
#include "platform/positional_file.h"
#include "platform/worker_pool.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Room on a disk never shows as less than it is: what is needed rounds up, what is free down.
std::string mebibytes_up_text(std::uint64_t bytes) {
    return std::to_string((bytes >> 20) + ((bytes & ((1u << 20) - 1)) != 0 ? 1 : 0)) + " MiB";
}
std::string mebibytes_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The member's sizes as libzip reads them.
zip_stat_t member_stat(zip_t* archive, zip_uint64_t index, std::string_view subject) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        throw LauncherError(FailureKind::not_an_archive, "unpack", subject, zip_strerror(archive));
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", subject,
                            "the archive does not say how large the member is");
    }
    return stat;
}

StoredAs stored_as(const MemberFields& fields) {
    if (fields.encrypted()) return StoredAs::other;
    if (fields.method == method_stored) return StoredAs::stored;
    if (fields.method == method_deflated) return StoredAs::deflated;
    return StoredAs::other;
}

// What the central directory says of every member, and the sums the room check needs.
struct ArchiveContents {
    std::vector<PlannedMember> members;  // those that land somewhere, in archive order
    // The members' paths where they are not the directory's names as they are.
    TextBlocks<fs::path::value_type> relatives{};
};

// Where libzip reads members of another method, it must see the same members as the archive's
// own reading of the central directory, which tells where their data lie.
void check_same_directory(zip_t* archive, const ArchiveDirectory& directory, const fs::path& archive_path) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != directory.entries.size()) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", archive_path,
                            "malformed archive: its central directory does not read the same twice");
    }
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const DirectoryEntry& entry = directory.entries[i];
        const zip_stat_t stat = member_stat(archive, i, path_text(archive_path));
        if (stat.size != entry.fields.size || stat.comp_size != entry.fields.packed_size ||
            ((stat.valid & ZIP_STAT_CRC) != 0 && stat.crc != entry.fields.crc)) {
            throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(entry.name),
                                "malformed archive: the central directory does not read the same twice");
        }
    }
}

// Whether the unpacking still has to write a member; false for one it leaves, which the stream
// unpacked already.
using StillToWrite = std::function<bool(const PlannedMember&)>;

// The members that land somewhere and are still to be written. `still_to_write` sees each member
// with its path as text of the moment: only those kept get text that lasts.
ArchiveContents read_contents(const ArchiveDirectory& directory, const StillToWrite& still_to_write) {
    ArchiveContents contents;
    for (std::size_t index = 0; index < directory.entries.size(); ++index) {
        const DirectoryEntry& entry = directory.entries[index];
        const std::string_view name = entry.path_name;
        const fs::path relative = map_member_path(name);
        if (relative.empty()) continue;
        constexpr unsigned type_mask = 0170000u;
        constexpr unsigned folder_type = 0040000u;
        const bool is_folder = name.ends_with('/') || name.ends_with('\\') || (entry.mode & type_mask) == folder_type;
        PlannedMember member{.index = index,
                             .relative = relative.native(),
                             .is_folder = is_folder,
                             .size = entry.fields.size,
                             .stored_as = stored_as(entry.fields),
                             .mode = entry.mode};
        if (!still_to_write(member)) continue;
        if (contents.members.empty()) contents.members.reserve(directory.entries.size() - index);
        member.relative = lasting_path_text(contents.relatives, relative.native(), name);
        contents.members.push_back(member);
    }
    return contents;
}

// `needed`: what the whole archive takes of the disk; `available`: what the disk has free for it.
LauncherError no_room(const fs::path& archive_path, const fs::path& folder, std::uint64_t needed,
                      std::uint64_t available) {
    LauncherError failure(FailureKind::disk_full, "unpack", archive_path,
                          "the archive needs " + mebibytes_up_text(needed) + " on the disk of \"" + path_text(folder) +
                              "\", which has " + mebibytes_text(available) + " free, " +
                              mebibytes_text(kept_free_bytes) + " of which must stay free");
    const std::uint64_t wanted = saturating_add(needed, kept_free_bytes);
    failure.with_bytes_needed(wanted > available ? wanted - available : 0);
    return failure;
}

// Refuses, before anything is written, an archive whose members take more of the target's disk
// than it has free, less a margin. (Members whose data overlap, which would let a small archive
// expand without bound, were refused by member_ends.) The members the stream already unpacked
// are part of the archive's need, and their room is free again once they go with a refused archive.
void check_archive_fits(const ArchiveContents& contents, const fs::path& archive_path, const fs::path& folder,
                        const std::vector<std::uint64_t>& streamed_sizes) {
    const DiskRoom room = disk_room(folder);
    const std::uint64_t rest = allocation(contents.members, room.unit);
    if (rest > room.usable) {
        std::uint64_t taken = 0;
        for (const std::uint64_t size : streamed_sizes) taken = saturating_add(taken, allocation(size, room.unit));
        throw no_room(archive_path, folder, saturating_add(rest, taken), saturating_add(room.available, taken));
    }
}

// What the threads of one unpacking read from: the central directory as read here, where each
// member's records must end, and libzip for members of another method, when there are any.
struct ArchiveSource {
    const ArchiveDirectory& directory;
    const std::vector<std::uint64_t>& records_ends;
    SharedArchive* libzip;
};

std::unique_ptr<MemberBytes> open_member(const ArchiveSource& source, const PlannedMember& planned,
                                         WorkerBuffers& buffers) {
    const DirectoryEntry& entry = source.directory.entries[planned.index];
    if (planned.stored_as == StoredAs::other) {
        return std::make_unique<LibzipMemberReader>(*source.libzip, planned.index, printable_text(entry.name));
    }
    return std::make_unique<MemberReader>(*buffers.archive, entry, source.records_ends[planned.index], buffers.input);
}

// Writes the plan's files on a few threads, each reading the archive through a descriptor of its
// own. The first failure stops the other threads and is rethrown here once they ended.
void write_files(const fs::path& archive_path, const ArchiveSource& source, const std::vector<PlannedMember>& members,
                 const UnpackPlan& plan, const UnpackTarget& target, const std::atomic<bool>& cancel,
                 std::size_t threads) {
    WorkerPool pool(std::min(threads, plan.jobs.size()));
    std::vector<WorkerBuffers> buffers(pool.size());
    for (WorkerBuffers& own : buffers) own.archive.emplace(archive_path);
    const UnpackStop stop{.cancel = cancel, .pool = &pool};
    pool.run(plan.jobs.size(), [&](std::size_t worker, std::size_t job) {
        for (const std::size_t position : plan.jobs[job]) {
            if (stop.requested()) return;
            const std::unique_ptr<MemberBytes> member = open_member(source, members[position], buffers[worker]);
            write_member(*member, members[position], target, buffers[worker], stop);
        }
    });
}

// Whether a file member is of a method or an encryption that only libzip reads.
bool needs_libzip(const std::vector<PlannedMember>& members) {
    return std::any_of(members.begin(), members.end(), [](const PlannedMember& member) {
        return !member.is_folder && member.stored_as == StoredAs::other;
    });
}

using StreamedMember = StreamedMembers::Member;

// The member the stream unpacked from the local header at `offset`, if any.
std::vector<StreamedMember>::const_iterator streamed_at(const StreamedMembers& streamed, std::uint64_t offset) {
    return std::lower_bound(streamed.members.begin(), streamed.members.end(), offset,
                            [](const StreamedMember& member, std::uint64_t at) { return member.offset < at; });
}

// Checks that the central directory lists every member the stream unpacked, and only those, where
// they began and as their local headers have them. Fails for a member it lists otherwise.
void check_streamed_listed(const ArchiveDirectory& directory, const StreamedMembers& streamed) {
    std::vector<bool> listed(streamed.members.size(), false);
    for (const DirectoryEntry& entry : directory.entries) {
        if (entry.local_offset >= streamed.end) continue;
        const auto found = streamed_at(streamed, entry.local_offset);
        if (found == streamed.members.end() || found->offset != entry.local_offset) {
            throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(entry.name),
                                "malformed archive: the central directory places the member where no member "
                                "began as the archive arrived");
        }
        check_local_header(entry, found->name, found->fields);
        listed[static_cast<std::size_t>(found - streamed.members.begin())] = true;
    }
    const auto unlisted = std::find(listed.begin(), listed.end(), false);
    if (unlisted != listed.end()) {
        const StreamedMember& member = streamed.members[static_cast<std::size_t>(unlisted - listed.begin())];
        throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(member.name),
                            "malformed archive: the member arrived but the central directory does not list it");
    }
}

// Whether `member` is still to be written, or the stream unpacked it: then it checks that the
// stream put it where the central directory has it, applies the mode only that directory records,
// and adds its size to `taken`.
bool take_streamed(const PlannedMember& member, const ArchiveDirectory& directory, const StreamedMembers& streamed,
                   const UnpackTarget& target, std::vector<std::uint64_t>& taken) {
    const DirectoryEntry& entry = directory.entries[member.index];
    if (entry.local_offset >= streamed.end) return false;
    // The same name, read alike, lands alike; what the stream did must still be what the plan says.
    const StreamedMember& written = *streamed_at(streamed, entry.local_offset);
    if (written.left_to_finish && written.relative == member.relative) return false;
    if (written.relative != member.relative || written.is_folder != member.is_folder) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(entry.name),
                            "malformed archive: the member was unpacked as it arrived otherwise than the "
                            "central directory has it (its place, or whether it is a folder)");
    }
#ifndef _WIN32
    // Local headers carry no mode: the stream created the file 0666 less the umask, which most
    // members' modes come to as well.
    const unsigned mode = member.mode != 0 ? file_mode(member.mode, target.creation_mask) : 0;
    if (!member.is_folder && mode != 0 && mode != (0666u & ~target.creation_mask)) {
        const fs::path file = target.folder / fs::path(member.relative);
        if (::chmod(file.c_str(), mode) != 0 && errno != ENOENT) {
            throw LauncherError("set permissions", file, system_error_code(errno));
        }
    }
#else
    (void)target;
#endif
    taken.push_back(member.size);
    return true;
}

}  // namespace

bool unpack_archive(const fs::path& archive_path, const fs::path& folder, const std::atomic<bool>& cancel,
                    UnpackOptions options) {
    const UnpackTarget target = unpack_target(folder);
    const ArchiveDirectory directory = read_archive_directory(PositionalFile(archive_path));
    const std::vector<std::uint64_t> records_ends = member_ends(directory, archive_path);
    // The members the stream unpacked are checked, not planned: at a home link's pace that is all of them.
    std::vector<std::uint64_t> streamed;
    if (options.streamed != nullptr) check_streamed_listed(directory, *options.streamed);
    ArchiveContents contents = read_contents(directory, [&](const PlannedMember& member) {
        return options.streamed == nullptr || !take_streamed(member, directory, *options.streamed, target, streamed);
    });
    // libzip reads only members of another method; it parses the directory again, so it is
    // opened only when there are any.
    std::optional<SharedArchive> libzip;
    if (needs_libzip(contents.members)) {
        libzip.emplace(archive_path);
        check_same_directory(libzip->get(), directory, archive_path);
    }
    if (options.in_place != nullptr) {
        const std::vector<bool>& in_place = *options.in_place;
        std::erase_if(contents.members, [&](const PlannedMember& member) {
            return member.index < in_place.size() && in_place[member.index];
        });
    }
    check_archive_fits(contents, archive_path, folder, streamed);

    const UnpackPlan plan = plan_unpack(contents.members);
    // Each folder is made or checked once, before any thread writes into it.
    for (const fs::path& relative : plan.folders) {
        if (cancel.load()) return false;
        prepare_folder(target, relative);
    }
    const ArchiveSource source{
        .directory = directory, .records_ends = records_ends, .libzip = libzip ? &*libzip : nullptr};
    const std::size_t threads = options.threads != 0 ? options.threads : threads_per_core(8);
    write_files(archive_path, source, contents.members, plan, target, cancel, threads);
    return !cancel.load();
}
