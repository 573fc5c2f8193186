#include "install/unpack.h"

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

#include "install/archive_directory.h"
#include "install/member_path.h"
#include "install/member_reader.h"
#include "install/unpack_plan.h"
#include "install/zip_records.h"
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

constexpr std::size_t input_size = 64 * 1024;
// Room an installation leaves free on the disk it unpacks to, for the rest of the system.
constexpr std::uint64_t kept_free_bytes = 64ull << 20;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Room on a disk never shows as less than it is: what is needed rounds up, what is free down.
std::string mebibytes_up_text(std::uint64_t bytes) {
    return std::to_string((bytes >> 20) + ((bytes & ((1u << 20) - 1)) != 0 ? 1 : 0)) + " MiB";
}
std::string mebibytes_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

MemberWrittenHook& member_written_hook() {
    static MemberWrittenHook hook;
    return hook;
}

// Where the members of one unpacking land, and what shapes their modes.
struct UnpackTarget {
    fs::path folder;
    fs::path folder_canonical;
    unsigned creation_mask = 0;
};

// Makes the folder `relative` under the target folder, whose parent was made or checked before. A
// folder it has just made needs no more checks; one that was there must be a folder, and not a
// link that leads outside the target, before anything is written through it.
void prepare_folder(const UnpackTarget& target, const fs::path& relative) {
    const fs::path folder = target.folder / relative;
    std::error_code error;
    if (fs::create_directory(folder, error)) return;
    if (error && error != std::errc::file_exists) throw LauncherError("create folder", folder, error);
    const fs::file_status status = fs::symlink_status(folder, error);
    if (fs::is_symlink(status)) {
        const fs::path resolved = fs::weakly_canonical(folder, error);
        if (error || !folder_holds(target.folder_canonical, resolved)) {
            throw LauncherError("unpack", folder,
                                "a link that leads outside \"" + path_text(target.folder.filename()) + "\"");
        }
    }
    if (!fs::is_directory(folder, error)) throw LauncherError("create folder", folder, "a file is in the way");
}

// The permission bits of a member's file: the archive's, less the user's umask for the group and
// the others, so an archive cannot make files that other users may change. The owner's bits stay
// as the archive has them, plus read and write so the next installation can replace the file.
unsigned file_mode(unsigned archive_mode, unsigned creation_mask) {
    return (archive_mode & 0700u) | 0600u | (archive_mode & 0077u & ~creation_mask);
}

class OutputFile {
  public:
    // `mode_bits` 0 leaves the file as created (0666 less the umask).
    OutputFile(const fs::path& path, unsigned mode_bits, unsigned creation_mask)
        : path_(path), file_(create_plain_file(path, mode_bits != 0 ? mode_bits : 0666u)) {
        if (file_ == nullptr) throw LauncherError("write", path, system_error_code(errno));
        // Members arrive in buffers far larger than stdio's own: each goes to the file in one write.
        std::setvbuf(file_, nullptr, _IONBF, 0);
#ifndef _WIN32
        // The file was created with the bits less the umask: only owner bits the umask took need a call.
        if ((mode_bits & creation_mask) != 0 && ::fchmod(fileno(file_), mode_bits) != 0) {
            const int reason = errno;
            std::fclose(file_);
            file_ = nullptr;
            throw LauncherError("set permissions", path, system_error_code(reason));
        }
#else
        (void)creation_mask;
#endif
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (file_ != nullptr) std::fclose(file_);
    }

    void write(const char* data, std::size_t length) {
        if (std::fwrite(data, 1, length, file_) != length)
            throw LauncherError("write", path_, system_error_code(errno));
    }

    void close() {
        const bool failed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed) throw LauncherError("write", path_, system_error_code(errno));
    }

  private:
    fs::path path_;
    std::FILE* file_ = nullptr;
};

// The member's Unix mode when the archive recorded one, or 0.
unsigned unix_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
    return system == ZIP_OPSYS_UNIX ? (attributes >> 16) & 0177777u : 0;
}

std::string member_name(zip_t* archive, zip_uint64_t index) {
    const char* name = zip_get_name(archive, index, 0);
    if (name == nullptr)
        throw LauncherError(FailureKind::not_an_archive, "unpack", "member " + std::to_string(index),
                            zip_strerror(archive));
    return name;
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

// What libzip reads of a member's data, to be compared with the archive's own reading.
struct DeclaredData {
    std::uint64_t size = 0;
    std::uint64_t packed_size = 0;
    std::uint32_t crc = 0;
    bool crc_declared = false;
};

// What the central directory says of every member, and the sums the room check needs.
struct ArchiveContents {
    std::vector<PlannedMember> members;  // those that land somewhere, in archive order
    std::vector<DeclaredData> declared;  // of every entry, in the directory's order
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

ArchiveContents read_contents(zip_t* archive, const fs::path& archive_path) {
    ArchiveContents contents;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    contents.declared.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const zip_stat_t stat = member_stat(archive, index, path_text(archive_path));
        contents.declared.push_back({.size = stat.size,
                                     .packed_size = stat.comp_size,
                                     .crc = stat.crc,
                                     .crc_declared = (stat.valid & ZIP_STAT_CRC) != 0});
        const std::string name = member_name(archive, index);
        const fs::path relative = map_member_path(name);
        if (relative.empty()) continue;
        const unsigned mode = unix_mode(archive, index);
        constexpr unsigned type_mask = 0170000u;
        constexpr unsigned folder_type = 0040000u;
        const bool is_folder = name.ends_with('/') || name.ends_with('\\') || (mode & type_mask) == folder_type;
        contents.members.push_back({.index = index,
                                    .relative = relative.native(),
                                    .is_folder = is_folder,
                                    .size = stat.size,
                                    .stored_as = stored_as(stat),
                                    .mode = mode});
    }
    return contents;
}

// What the disk of `folder` has free, how much of it an unpacking may fill, and the unit in which
// it hands out room to files.
struct DiskRoom {
    std::uint64_t available;
    std::uint64_t usable;
    std::uint64_t unit;
};

DiskRoom disk_room(const fs::path& folder) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error) throw LauncherError("unpack into", folder, error);
    return {.available = space.available,
            .usable = space.available > kept_free_bytes ? space.available - kept_free_bytes : 0,
            .unit = allocation_unit(folder)};
}

// What a member takes of the disk: its bytes rounded up to whole units, and its entry in its
// folder. Many small files take far more than their bytes.
std::uint64_t allocation(std::uint64_t size, std::uint64_t unit) {
    constexpr std::uint64_t entry_overhead = 64;
    const std::uint64_t units = size / unit + (size % unit != 0 ? 1 : 0);
    return units > (std::numeric_limits<std::uint64_t>::max() - entry_overhead) / unit
               ? std::numeric_limits<std::uint64_t>::max()
               : units * unit + entry_overhead;
}

// What the members take of a disk that hands out room in `unit`s.
std::uint64_t allocation(const std::vector<PlannedMember>& members, std::uint64_t unit) {
    std::uint64_t total = 0;
    for (const PlannedMember& member : members) total = saturating_add(total, allocation(member.size, unit));
    return total;
}

// The folder an unpacking writes into, with what its checks need to know of it.
UnpackTarget unpack_target(const fs::path& folder) {
    UnpackTarget target{.folder = folder, .folder_canonical = {}, .creation_mask = file_creation_mask()};
    std::error_code error;
    target.folder_canonical = fs::canonical(folder, error);
    if (error) throw LauncherError("unpack into", folder, error);
    return target;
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

// Ends every thread's work soon: the caller's cancel, the first failure of any thread, or the
// stream told to stop following.
struct UnpackStop {
    const std::atomic<bool>& cancel;
    const WorkerPool* pool;                   // null for a thread of its own
    const std::atomic<bool>* told = nullptr;  // the stream's own stop

    bool requested() const {
        return (pool != nullptr && pool->stopping()) || cancel.load() || (told != nullptr && told->load());
    }
};

// Each worker's own: its descriptor of the archive, unpacked bytes on their way to a file, and
// compressed ones on their way in.
struct WorkerBuffers {
    std::optional<PositionalFile> archive;
    std::vector<char> output = std::vector<char>(unpack_buffer_size);
    std::vector<char> input = std::vector<char>(input_size);
};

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

// Writes one file member, whose folders exist. Touches only its own file, so that several
// threads can each unpack members at once, each with buffers of its own.
void write_member(MemberBytes& member, const PlannedMember& planned, const UnpackTarget& target, WorkerBuffers& buffers,
                  const UnpackStop& stop) {
    // Only the permission bits travel: a link, device or setuid bit becomes a plain file.
    OutputFile output(target.folder / fs::path(planned.relative),
                      planned.mode != 0 ? file_mode(planned.mode, target.creation_mask) : 0, target.creation_mask);
    std::uint64_t left = planned.size;
    for (;;) {
        if (stop.requested()) return;
        const std::size_t read = member.read(buffers.output.data(), buffers.output.size());
        if (read == 0) break;
        // The room check counted what the member declares; it gets no more.
        if (read > left) {
            throw LauncherError(
                "unpack", member.name(),
                "the member holds more than the " + std::to_string(planned.size) + " bytes it declares");
        }
        left -= read;
        output.write(buffers.output.data(), read);
    }
    // A CRC matches the bytes that came, however few: only the size tells a member cut short.
    if (left != 0) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", member.name(),
                            "the member holds only " + std::to_string(planned.size - left) + " of the " +
                                std::to_string(planned.size) + " bytes it declares");
    }
    output.close();
    if (member_written_hook()) member_written_hook()(target.folder / fs::path(planned.relative));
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

bool needs_libzip(const std::vector<PlannedMember>& members) {
    return std::any_of(members.begin(), members.end(), [](const PlannedMember& member) {
        return !member.is_folder && member.stored_as == StoredAs::other;
    });
}

// Checks each member the stream unpacked against its entry of the central directory, applies the
// mode only that entry records, leaves in `contents` the members still to unpack and returns the
// others. A member the stream unpacked that the directory does not list, or lists otherwise, fails.
std::vector<PlannedMember> take_streamed(ArchiveContents& contents, const ArchiveDirectory& directory,
                                         const StreamedMembers& streamed, const UnpackTarget& target) {
    using Member = StreamedMembers::Member;
    std::vector<bool> listed(streamed.members.size(), false);
    for (const DirectoryEntry& entry : directory.entries) {
        if (entry.local_offset >= streamed.end) continue;
        const auto found = std::lower_bound(streamed.members.begin(), streamed.members.end(), entry.local_offset,
                                            [](const Member& member, std::uint64_t at) { return member.offset < at; });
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

MemberWrittenHook replace_member_written_hook(MemberWrittenHook hook) {
    return std::exchange(member_written_hook(), std::move(hook));
}

bool unpack_archive(const fs::path& archive_path, const fs::path& folder, const std::atomic<bool>& cancel,
                    UnpackOptions options) {
    std::optional<SharedArchive> libzip(std::in_place, archive_path);
    const UnpackTarget target = unpack_target(folder);
    ArchiveContents contents = read_contents(libzip->get(), archive_path);
    // libzip's copy of the central directory is only kept for members it must read itself; it
    // goes before the second reading, so that the two are not held at once.
    if (!needs_libzip(contents.members)) libzip.reset();
    const ArchiveDirectory directory = read_archive_directory(PositionalFile(archive_path));
    check_same_directory(contents.declared, directory, archive_path);
    contents.declared = {};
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

void StreamedUnpack::arrived(std::uint64_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        arrived_ = bytes;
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

void StreamedUnpack::follow() {
    try {
        follow_members();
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
    while (wait_for(at + local_header_size)) {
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
        if (!wait_for(at + header->length())) return;
        std::string records(static_cast<std::size_t>(header->length()) - local_header_size, '\0');
        if (file.read_at(at + local_header_size, records.data(), records.size()) != records.size()) return;
        DirectoryEntry entry{
            .name = records.substr(0, header->name_length), .fields = header->fields, .local_offset = at, .mode = 0};
        read_local_zip64(entry.fields, std::string_view(records).substr(header->name_length));
        if (entry.fields.packed_size == zip64_marker || entry.fields.size == zip64_marker) return;
        const std::uint64_t end = at + header->length() + entry.fields.packed_size;
        if (!wait_for(end)) return;

        const fs::path relative = map_member_path(entry.name);
        if (!relative.empty()) {
            // A member there is no room for is left to finish(), whose check weighs the whole archive.
            taken = saturating_add(taken, allocation(entry.fields.size, unit_));
            if (taken > usable_) return;
            const bool is_folder = entry.name.ends_with('/') || entry.name.ends_with('\\');
            std::vector<fs::path> missing;
            for (fs::path folder = is_folder ? relative : relative.parent_path();
                 !folder.empty() && !folders_made.contains(folder); folder = folder.parent_path()) {
                missing.push_back(folder);
            }
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                prepare_folder(target, *it);
                folders_made.insert(*it);
            }
            if (!is_folder) {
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
        streamed_.members.push_back({.offset = at, .name = std::move(entry.name), .fields = entry.fields});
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
        std::error_code ignored;
        if (fs::is_directory(folder_, ignored)) empty_folder();
        throw;
    }
}
