#include "archive/member_output.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "platform/creation_mask.h"
#include "platform/durable_files.h"
#include "platform/folder_holds.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/plain_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

MemberWrittenHook& member_written_hook() {
    static MemberWrittenHook hook;
    return hook;
}

class OutputFile {
  public:
    // `mode_bits` 0 leaves the file as created (0666 less the umask).
    OutputFile(const fs::path& path, unsigned mode_bits, unsigned creation_mask)
        : path_(path), file_(create_plain_file(path, mode_bits != 0 ? mode_bits : 0666u)) {
        if (file_ == nullptr) throw LauncherError("write", path, system_error_code(errno));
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

    // Members arrive in buffers far larger than stdio's own: each goes to the file in one write.
    void write(const char* data, std::size_t length) {
        if (!write_plain(file_, data, length)) throw LauncherError("write", path_, system_error_code(errno));
        written_ += length;
        // A large member goes to the disk piece by piece while the rest of it is unpacked.
        if (written_ - writeback_from_ >= writeback_piece) {
            ::start_writeback(file_, writeback_from_, written_ - writeback_from_);
            writeback_from_ = written_;
        }
    }

    // The unpacking goes on with the next members while the disk writes this one: the flush of
    // the whole version before its rename then waits for little more than the last few.
    void start_writeback() {
        if (written_ > writeback_from_) ::start_writeback(file_, writeback_from_, written_ - writeback_from_);
        writeback_from_ = written_;
    }

    void close() {
        const bool failed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed) throw LauncherError("write", path_, system_error_code(errno));
    }

  private:
    static constexpr std::uint64_t writeback_piece = 8u << 20;

    fs::path path_;
    std::FILE* file_ = nullptr;
    std::uint64_t written_ = 0;
    std::uint64_t writeback_from_ = 0;  // where the bytes whose writeback has not started begin
};

}  // namespace

unsigned file_mode(unsigned archive_mode, unsigned creation_mask) {
    return (archive_mode & 0700u) | 0600u | (archive_mode & 0077u & ~creation_mask);
}

MemberWrittenHook replace_member_written_hook(MemberWrittenHook hook) {
    return std::exchange(member_written_hook(), std::move(hook));
}

UnpackTarget unpack_target(const fs::path& folder) {
    UnpackTarget target{.folder = folder, .folder_canonical = {}, .creation_mask = file_creation_mask()};
    std::error_code error;
    target.folder_canonical = fs::canonical(folder, error);
    if (error) throw LauncherError("unpack into", folder, error);
    return target;
}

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
    // Told to stop inside the member: it stays cut short, for whoever writes it again.
    if (stop.requested()) return;
    // A CRC matches the bytes that came, however few: only the size tells a member cut short.
    if (left != 0) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", member.name(),
                            "the member holds only " + std::to_string(planned.size - left) + " of the " +
                                std::to_string(planned.size) + " bytes it declares");
    }
    output.start_writeback();
    output.close();
    if (member_written_hook()) member_written_hook()(target.folder / fs::path(planned.relative));
}

std::optional<std::uint64_t> write_member_of_unknown_size(MemberBytes& member, const fs::path::string_type& relative,
                                                          std::uint64_t most, const UnpackTarget& target,
                                                          WorkerBuffers& buffers, const UnpackStop& stop) {
    const fs::path file = target.folder / fs::path(relative);
    OutputFile output(file, 0, target.creation_mask);
    std::uint64_t written = 0;
    for (;;) {
        if (stop.requested()) return std::nullopt;
        const std::size_t read = member.read(buffers.output.data(), buffers.output.size());
        if (read == 0) break;
        if (read > most - written) return std::nullopt;
        written += read;
        output.write(buffers.output.data(), read);
    }
    if (stop.requested()) return std::nullopt;
    output.close();
    if (member_written_hook()) member_written_hook()(file);
    return written;
}
