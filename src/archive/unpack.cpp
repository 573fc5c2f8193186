#include "archive/unpack.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// The member's Unix mode when the archive recorded one, or 0.
unsigned unix_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
    return system == ZIP_OPSYS_UNIX ? (attributes >> 16) & 0177777u : 0;
}

// The member's sizes as the archive declares them.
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

StoredAs stored_as(const zip_stat_t& stat) {
    const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    if (encrypted || (stat.valid & ZIP_STAT_COMP_METHOD) == 0) return StoredAs::other;
    if (stat.comp_method == ZIP_CM_STORE) return StoredAs::stored;
    if (stat.comp_method == ZIP_CM_DEFLATE) return StoredAs::deflated;
    return StoredAs::other;
}

// What libzip reads of a member's data, to be compared with the archive's own reading, and what
// only libzip tells of it.
struct DeclaredData {
    std::uint64_t size = 0;
    std::uint64_t packed_size = 0;
    std::uint32_t crc = 0;
    bool crc_declared = false;
    StoredAs stored_as = StoredAs::other;
    unsigned mode = 0;
};

// What the central directory says of every member, and the sums the room check needs.
struct ArchiveContents {
    std::vector<PlannedMember> members;  // those that land somewhere, in archive order
};

// libzip and the archive's own reading of the central directory must see the same members: the
// one names them and checks the archive as a whole, the other tells where their data lie.
void check_same_directory(const std::vector<DeclaredData>& declared, const ArchiveDirectory& directory,
                          const fs::path& archive_path) {
    if (declared.size() != directory.entries.size()) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", archive_path,
                            "malformed archive: its central directory does not read the same twice");
    }
    for (std::size_t i = 0; i < declared.size(); ++i) {
        const DirectoryEntry& entry = directory.entries[i];
        if (declared[i].size != entry.fields.size || declared[i].packed_size != entry.fields.packed_size ||
            (declared[i].crc_declared && declared[i].crc != entry.fields.crc)) {
            throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(entry.name),
                                "malformed archive: the central directory does not read the same twice");
        }
    }
}

std::vector<DeclaredData> read_declared(zip_t* archive, const fs::path& archive_path) {
    std::vector<DeclaredData> declared;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    declared.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const zip_stat_t stat = member_stat(archive, index, path_text(archive_path));
        declared.push_back({.size = stat.size,
                            .packed_size = stat.comp_size,
                            .crc = stat.crc,
                            .crc_declared = (stat.valid & ZIP_STAT_CRC) != 0,
                            .stored_as = stored_as(stat),
                            .mode = unix_mode(archive, index)});
    }
    return declared;
}

// Where each member lands, named from the directory's own bytes (as the stream names them from
// the local headers'), with what libzip tells of it.
ArchiveContents read_contents(const std::vector<DeclaredData>& declared, const ArchiveDirectory& directory) {
    ArchiveContents contents;
    for (std::size_t index = 0; index < declared.size(); ++index) {
        const DirectoryEntry& entry = directory.entries[index];
        const std::string& name = entry.path_name;
        const fs::path relative = map_member_path(name);
        if (relative.empty()) continue;
        const unsigned mode = declared[index].mode;
        constexpr unsigned type_mask = 0170000u;
        constexpr unsigned folder_type = 0040000u;
        const bool is_folder = name.ends_with('/') || name.ends_with('\\') || (mode & type_mask) == folder_type;
        contents.members.push_back({.index = index,
                                    .relative = relative.native(),
                                    .is_folder = is_folder,
                                    .size = declared[index].size,
                                    .stored_as = declared[index].stored_as,
                                    .mode = mode});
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
                        const std::vector<PlannedMember>& streamed) {
    const DiskRoom room = disk_room(folder);
    const std::uint64_t rest = allocation(contents.members, room.unit);
    if (rest > room.usable) {
        const std::uint64_t taken = allocation(streamed, room.unit);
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

// Whether a member is of a method or an encryption that only libzip reads (a folder among them,
// whose name is not read yet: keeping the handle for it costs only its memory).
bool needs_libzip(const std::vector<DeclaredData>& declared) {
    return std::any_of(declared.begin(), declared.end(),
                       [](const DeclaredData& member) { return member.stored_as == StoredAs::other; });
}

// Checks each member the stream unpacked against its entry of the central directory, applies the
// mode only that entry records, leaves in `contents` the members still to unpack and returns the
// others. A member the stream unpacked that the directory does not list, or lists otherwise, fails.
std::vector<PlannedMember> take_streamed(ArchiveContents& contents, const ArchiveDirectory& directory,
                                         const StreamedMembers& streamed, const UnpackTarget& target) {
    using Member = StreamedMembers::Member;
    const auto streamed_at = [&](std::uint64_t offset) {
        return std::lower_bound(streamed.members.begin(), streamed.members.end(), offset,
                                [](const Member& member, std::uint64_t at) { return member.offset < at; });
    };
    std::vector<bool> listed(streamed.members.size(), false);
    for (const DirectoryEntry& entry : directory.entries) {
        if (entry.local_offset >= streamed.end) continue;
        const auto found = streamed_at(entry.local_offset);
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
        const Member& member = streamed.members[static_cast<std::size_t>(unlisted - listed.begin())];
        throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(member.name),
                            "malformed archive: the member arrived but the central directory does not list it");
    }
    std::vector<PlannedMember> rest;
    std::vector<PlannedMember> taken;
    for (PlannedMember& member : contents.members) {
        const DirectoryEntry& entry = directory.entries[member.index];
        if (entry.local_offset >= streamed.end) {
            rest.push_back(std::move(member));
            continue;
        }
        // The same name, read alike, lands alike; what the stream did must still be what the plan says.
        const Member& written = *streamed_at(entry.local_offset);
        if (written.left_to_finish && written.relative == member.relative) {
            rest.push_back(std::move(member));
            continue;
        }
        if (written.relative != member.relative || written.is_folder != member.is_folder) {
            throw LauncherError(FailureKind::not_an_archive, "unpack", printable_text(entry.name),
                                "malformed archive: the member was unpacked as it arrived otherwise than the "
                                "central directory has it (its place, or whether it is a folder)");
        }
#ifndef _WIN32
        // Local headers carry no mode: the stream wrote the file as created.
        if (!member.is_folder && member.mode != 0) {
            const fs::path file = target.folder / fs::path(member.relative);
            if (::chmod(file.c_str(), file_mode(member.mode, target.creation_mask)) != 0 && errno != ENOENT) {
                throw LauncherError("set permissions", file, system_error_code(errno));
            }
        }
#else
        (void)target;
#endif
        taken.push_back(std::move(member));
    }
    contents.members = std::move(rest);
    return taken;
}

}  // namespace

bool unpack_archive(const fs::path& archive_path, const fs::path& folder, const std::atomic<bool>& cancel,
                    UnpackOptions options) {
    std::optional<SharedArchive> libzip(std::in_place, archive_path);
    const UnpackTarget target = unpack_target(folder);
    std::vector<DeclaredData> declared = read_declared(libzip->get(), archive_path);
    // libzip's copy of the central directory is only kept for members it must read itself; it
    // goes before the second reading, so that the two are not held at once.
    if (!needs_libzip(declared)) libzip.reset();
    const ArchiveDirectory directory = read_archive_directory(PositionalFile(archive_path));
    check_same_directory(declared, directory, archive_path);
    ArchiveContents contents = read_contents(declared, directory);
    declared = {};
    const std::vector<std::uint64_t> records_ends = member_ends(directory, archive_path);
    const std::vector<PlannedMember> streamed = options.streamed != nullptr
                                                    ? take_streamed(contents, directory, *options.streamed, target)
                                                    : std::vector<PlannedMember>{};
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
