#include "install/unpack.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install/member_path.h"
#include "platform/creation_mask.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/plain_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::size_t buffer_size = 256 * 1024;
// Room an installation leaves free on the disk it unpacks to, for the rest of the system.
constexpr std::uint64_t kept_free_bytes = 64ull << 20;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct MemberCloser {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};

std::string open_failure_reason(int code) {
    if (code == ZIP_ER_NOZIP) return "not a ZIP archive";
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return reason;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string mebibytes_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

bool is_inside(const fs::path& path, const fs::path& folder) {
    auto [folder_end, path_it] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end();
}

// Where the members of one unpacking land, and what shapes their modes.
struct UnpackTarget {
    fs::path folder;
    fs::path folder_canonical;
    unsigned creation_mask = 0;
};

// Creates the folders leading to `relative` under the target folder, one component at a time, so
// that a link on the way is seen before anything is written through it.
void prepare_folders(const UnpackTarget& target, const fs::path& relative, bool last_is_folder) {
    fs::path current = target.folder;
    const fs::path folders = last_is_folder ? relative : relative.parent_path();
    for (const fs::path& component : folders) {
        current /= component;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(current, error);
        if (fs::is_symlink(status)) {
            const fs::path resolved = fs::weakly_canonical(current, error);
            if (error || !is_inside(resolved, target.folder_canonical)) {
                throw LauncherError("unpack", current,
                                    "a link that leads outside \"" + path_text(target.folder.filename()) + "\"");
            }
        } else if (!fs::exists(status)) {
            if (!fs::create_directory(current, error) && error)
                throw LauncherError("create folder", current, error.message());
        }
        if (!fs::is_directory(current, error)) throw LauncherError("create folder", current, "a file is in the way");
    }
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
    OutputFile(const fs::path& path, unsigned mode_bits) : path_(path), file_(create_plain_file(path)) {
        if (file_ == nullptr) throw LauncherError("write", path, system_reason(errno));
        // Members arrive in buffers far larger than stdio's own: each goes to the file in one write.
        std::setvbuf(file_, nullptr, _IONBF, 0);
#ifndef _WIN32
        if (mode_bits != 0 && ::fchmod(fileno(file_), mode_bits) != 0) {
            const int reason = errno;
            std::fclose(file_);
            file_ = nullptr;
            throw LauncherError("set permissions", path, system_reason(reason));
        }
#else
        (void)mode_bits;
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

// Refuses, before anything is written, an archive that could fill the disk: one whose members'
// data overlap (entries that read the same bytes, each unpacked again, let a small archive expand
// without bound) and one that unpacks to more than the target's disk has free, less a margin.
// libzip does not tell where a member's data lies, so the overlap test is the one it allows:
// members that share no bytes cannot add up to more packed bytes than the archive holds.
void check_archive_fits(zip_t* archive, const fs::path& archive_path, const fs::path& folder) {
    std::uint64_t unpacked = 0, packed = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const zip_stat_t stat = member_stat(archive, static_cast<zip_uint64_t>(index), path_text(archive_path));
        unpacked = saturating_add(unpacked, stat.size);
        packed = saturating_add(packed, stat.comp_size);
    }
    std::error_code error;
    const std::uintmax_t archive_size = fs::file_size(archive_path, error);
    if (error) throw LauncherError("unpack", archive_path, error.message());
    if (packed > archive_size) {
        throw LauncherError("unpack", archive_path,
                            "malformed archive: its members' data overlap (their packed sizes add up to " +
                                std::to_string(packed) + " bytes in an archive of " + std::to_string(archive_size) +
                                " bytes)");
    }
    const fs::space_info space = fs::space(folder, error);
    if (error) throw LauncherError("unpack into", folder, error.message());
    const std::uint64_t room = space.available > kept_free_bytes ? space.available - kept_free_bytes : 0;
    if (unpacked > room) {
        throw LauncherError("unpack", archive_path,
                            "the archive unpacks to " + mebibytes_text(unpacked) + " but the disk of \"" +
                                path_text(folder) + "\" has " + mebibytes_text(space.available) + " free, " +
                                mebibytes_text(kept_free_bytes) + " of which must stay free");
    }
}

// Unpacks one member. Touches only its own file and the folders leading to it, through its own
// archive handle and buffer, so several threads could each unpack members with handles of their own.
void unpack_member(zip_t* archive, zip_uint64_t index, const UnpackTarget& target, std::vector<char>& buffer,
                   const std::atomic<bool>& cancel) {
    const char* raw_name = zip_get_name(archive, index, 0);
    if (raw_name == nullptr) throw LauncherError("unpack", "member " + std::to_string(index), zip_strerror(archive));
    const std::string name(raw_name);
    const fs::path relative = map_member_path(name);
    if (relative.empty()) return;

    const unsigned mode = unix_mode(archive, index);
    constexpr unsigned type_mask = 0170000u;
    constexpr unsigned folder_type = 0040000u;
    const bool is_folder = name.ends_with('/') || name.ends_with('\\') || (mode & type_mask) == folder_type;
    prepare_folders(target, relative, is_folder);
    if (is_folder) return;

    const zip_stat_t stat = member_stat(archive, index, name);
    const std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, index, 0));
    if (!member) throw LauncherError("unpack", name, zip_strerror(archive));
    // Only the permission bits travel: a link, device or setuid bit becomes a plain file.
    OutputFile output(target.folder / relative, mode != 0 ? file_mode(mode, target.creation_mask) : 0);
    std::uint64_t left = stat.size;
    for (;;) {
        if (cancel.load()) return;
        const zip_int64_t read = zip_fread(member.get(), buffer.data(), buffer.size());
        if (read < 0) throw LauncherError("unpack", name, zip_file_strerror(member.get()));
        if (read == 0) break;
        // The room check counted what the member declares; it gets no more.
        if (static_cast<std::uint64_t>(read) > left) {
            throw LauncherError("unpack", name,
                                "the member holds more than the " + std::to_string(stat.size) + " bytes it declares");
        }
        left -= static_cast<std::uint64_t>(read);
        output.write(buffer.data(), static_cast<std::size_t>(read));
    }
    output.close();
}

}  // namespace

bool unpack_archive(const fs::path& archive_path, const fs::path& folder, const std::atomic<bool>& cancel) {
    int open_error = 0;
    const std::string archive_name = path_text(archive_path);
    const std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archive_name.c_str(), ZIP_RDONLY, &open_error));
    if (!archive) throw LauncherError("unpack", archive_path, open_failure_reason(open_error));

    UnpackTarget target{.folder = folder, .folder_canonical = {}, .creation_mask = file_creation_mask()};
    std::error_code error;
    target.folder_canonical = fs::canonical(folder, error);
    if (error) throw LauncherError("unpack into", folder, error.message());
    check_archive_fits(archive.get(), archive_path, folder);

    std::vector<char> buffer(buffer_size);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        if (cancel.load()) return false;
        unpack_member(archive.get(), static_cast<zip_uint64_t>(index), target, buffer, cancel);
    }
    return !cancel.load();
}
