#include "install/unpack.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "install/member_path.h"
#include "install/member_reader.h"
#include "install/unpack_plan.h"
#include "platform/creation_mask.h"
#include "platform/folder_holds.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/plain_file.h"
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

std::string mebibytes_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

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
    if (error && error != std::errc::file_exists) throw LauncherError("create folder", folder, error.message());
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
        if (file_ == nullptr) throw LauncherError("write", path, system_reason(errno));
        // Members arrive in buffers far larger than stdio's own: each goes to the file in one write.
        std::setvbuf(file_, nullptr, _IONBF, 0);
#ifndef _WIN32
        // The file was created with the bits less the umask: only owner bits the umask took need a call.
        if ((mode_bits & creation_mask) != 0 && ::fchmod(fileno(file_), mode_bits) != 0) {
            const int reason = errno;
            std::fclose(file_);
            file_ = nullptr;
            throw LauncherError("set permissions", path, system_reason(reason));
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
        if (std::fwrite(data, 1, length, file_) != length) throw LauncherError("write", path_, system_reason(errno));
    }

    void close() {
        const bool failed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed) throw LauncherError("write", path_, system_reason(errno));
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
    if (name == nullptr) throw LauncherError("unpack", "member " + std::to_string(index), zip_strerror(archive));
    return name;
}

// The member's sizes as the archive declares them.
zip_stat_t member_stat(zip_t* archive, zip_uint64_t index, std::string_view subject) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) throw LauncherError("unpack", subject, zip_strerror(archive));
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
        throw LauncherError("unpack", subject, "the archive does not say how large the member is");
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

// What the central directory says of every member, and the sums the room check needs.
struct ArchiveContents {
    std::vector<PlannedMember> members;  // those that land somewhere, in archive order
    std::uint64_t unpacked = 0;
    std::uint64_t packed = 0;
};

ArchiveContents read_contents(zip_t* archive, const fs::path& archive_path) {
    ArchiveContents contents;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const zip_stat_t stat = member_stat(archive, index, path_text(archive_path));
        contents.unpacked = saturating_add(contents.unpacked, stat.size);
        contents.packed = saturating_add(contents.packed, stat.comp_size);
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
                                    .packed_size = stat.comp_size,
                                    .stored_as = stored_as(stat),
                                    .crc_declared = (stat.valid & ZIP_STAT_CRC) != 0,
                                    .crc = stat.crc,
                                    .mode = mode});
    }
    return contents;
}

// Refuses, before anything is written, an archive that could fill the disk: one whose members'
// data overlap (entries that read the same bytes, each unpacked again, let a small archive expand
// without bound) and one that unpacks to more than the target's disk has free, less a margin.
// libzip does not tell where a member's data lies, so the overlap test is the one it allows:
// members that share no bytes cannot add up to more packed bytes than the archive holds.
void check_archive_fits(const ArchiveContents& contents, const fs::path& archive_path, const fs::path& folder) {
    std::error_code error;
    const std::uintmax_t archive_size = fs::file_size(archive_path, error);
    if (error) throw LauncherError("unpack", archive_path, error.message());
    if (contents.packed > archive_size) {
        throw LauncherError("unpack", archive_path,
                            "malformed archive: its members' data overlap (their packed sizes add up to " +
                                std::to_string(contents.packed) + " bytes in an archive of " +
                                std::to_string(archive_size) + " bytes)");
    }
    const fs::space_info space = fs::space(folder, error);
    if (error) throw LauncherError("unpack into", folder, error.message());
    const std::uint64_t room = space.available > kept_free_bytes ? space.available - kept_free_bytes : 0;
    if (contents.unpacked > room) {
        throw LauncherError("unpack", archive_path,
                            "the archive unpacks to " + mebibytes_text(contents.unpacked) + " but the disk of \"" +
                                path_text(folder) + "\" has " + mebibytes_text(space.available) + " free, " +
                                mebibytes_text(kept_free_bytes) + " of which must stay free");
    }
}

// Ends every thread's work soon: the caller's cancel, or the first failure of any thread.
struct UnpackStop {
    const std::atomic<bool>& cancel;
    const WorkerPool& pool;

    bool requested() const { return pool.stopping() || cancel.load(); }
};

// Each worker's own: unpacked bytes on their way to a file, and compressed ones on their way in.
struct WorkerBuffers {
    std::vector<char> output = std::vector<char>(unpack_buffer_size);
    std::vector<char> input = std::vector<char>(input_size);
};

// Writes one file member, whose folders exist. Touches only its own file, so that several
// threads can each unpack members at once, each with buffers of its own.
void unpack_member(SharedArchive& archive, const PlannedMember& planned, const UnpackTarget& target,
                   WorkerBuffers& buffers, const UnpackStop& stop) {
    MemberReader member(archive, planned, buffers.input);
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
        throw LauncherError("unpack", member.name(),
                            "the member holds only " + std::to_string(planned.size - left) + " of the " +
                                std::to_string(planned.size) + " bytes it declares");
    }
    output.close();
}

// Writes the plan's files on a few threads, at most one per core. The first failure stops the
// other threads and is rethrown here once they ended.
void write_files(SharedArchive& archive, const std::vector<PlannedMember>& members, const UnpackPlan& plan,
                 const UnpackTarget& target, const std::atomic<bool>& cancel) {
    WorkerPool pool(std::min(threads_per_core(4), plan.jobs.size()));
    std::vector<WorkerBuffers> buffers(pool.size());
    const UnpackStop stop{.cancel = cancel, .pool = pool};
    pool.run(plan.jobs.size(), [&](std::size_t worker, std::size_t job) {
        for (const std::size_t position : plan.jobs[job]) {
            if (stop.requested()) return;
            unpack_member(archive, members[position], target, buffers[worker], stop);
        }
    });
}

}  // namespace

bool unpack_archive(const fs::path& archive_path, const fs::path& folder, const std::atomic<bool>& cancel) {
    SharedArchive archive(archive_path);
    UnpackTarget target{.folder = folder, .folder_canonical = {}, .creation_mask = file_creation_mask()};
    std::error_code error;
    target.folder_canonical = fs::canonical(folder, error);
    if (error) throw LauncherError("unpack into", folder, error.message());
    const ArchiveContents contents = read_contents(archive.get(), archive_path);
    check_archive_fits(contents, archive_path, folder);

    const UnpackPlan plan = plan_unpack(contents.members);
    // Each folder is made or checked once, before any thread writes into it.
    for (const fs::path& relative : plan.folders) {
        if (cancel.load()) return false;
        prepare_folder(target, relative);
    }
    write_files(archive, contents.members, plan, target, cancel);
    return !cancel.load();
}
