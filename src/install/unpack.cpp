#include "install/unpack.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "install/member_path.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"

#ifdef _WIN32
#include <cstdio>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::size_t buffer_size = 256 * 1024;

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

bool is_inside(const fs::path& path, const fs::path& folder) {
    auto [folder_end, path_it] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end();
}

// Creates the folders leading to `relative` under `versions`, one component at a time, so that
// a link on the way is seen before anything is written through it.
void prepare_folders(const fs::path& versions_canonical, const fs::path& versions, const fs::path& relative,
                     bool last_is_folder) {
    fs::path current = versions;
    const fs::path folders = last_is_folder ? relative : relative.parent_path();
    for (const fs::path& component : folders) {
        current /= component;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(current, error);
        if (fs::is_symlink(status)) {
            const fs::path target = fs::weakly_canonical(current, error);
            if (error || !is_inside(target, versions_canonical)) {
                throw LauncherError("unpack", current, "a link that leads outside \"versions\"");
            }
        } else if (!fs::exists(status)) {
            if (!fs::create_directory(current, error) && error)
                throw LauncherError("create folder", current, error.message());
        }
        if (!fs::is_directory(current, error)) throw LauncherError("create folder", current, "a file is in the way");
    }
}

class OutputFile {
  public:
    OutputFile(const fs::path& path, unsigned mode_bits) : path_(path) {
        std::error_code error;
        // A link in the way is replaced, never written through.
        if (fs::is_symlink(fs::symlink_status(path, error))) fs::remove(path, error);
#ifdef _WIN32
        (void)mode_bits;
        file_ = _wfopen(path.c_str(), L"wb");
        if (file_ == nullptr) throw LauncherError("write", path, system_reason(errno));
#else
        descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ < 0) throw LauncherError("write", path, system_reason(errno));
        // The owner keeps read and write so the next installation can replace the file.
        if (mode_bits != 0 && ::fchmod(descriptor_, (mode_bits & 0777) | S_IRUSR | S_IWUSR) != 0) {
            const int reason = errno;
            ::close(descriptor_);
            throw LauncherError("set permissions", path, system_reason(reason));
        }
#endif
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
#ifdef _WIN32
        if (file_ != nullptr) std::fclose(file_);
#else
        if (descriptor_ >= 0) ::close(descriptor_);
#endif
    }

    void write(const char* data, std::size_t length) {
#ifdef _WIN32
        if (std::fwrite(data, 1, length, file_) != length) throw LauncherError("write", path_, system_reason(errno));
#else
        while (length > 0) {
            const ssize_t written = ::write(descriptor_, data, length);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) throw LauncherError("write", path_, system_reason(written < 0 ? errno : ENOSPC));
            data += written;
            length -= static_cast<std::size_t>(written);
        }
#endif
    }

    void close() {
#ifdef _WIN32
        const bool failed = std::fclose(file_) != 0;
        file_ = nullptr;
#else
        const bool failed = ::close(descriptor_) != 0;
        descriptor_ = -1;
#endif
        if (failed) throw LauncherError("write", path_, system_reason(errno));
    }

  private:
    fs::path path_;
#ifdef _WIN32
    std::FILE* file_ = nullptr;
#else
    int descriptor_ = -1;
#endif
};

// The member's Unix mode when the archive recorded one, or 0.
unsigned unix_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
    return system == ZIP_OPSYS_UNIX ? (attributes >> 16) & 0177777u : 0;
}

void unpack_member(zip_t* archive, zip_uint64_t index, const fs::path& versions_canonical, const fs::path& versions,
                   std::vector<char>& buffer, const std::atomic<bool>& cancel) {
    const char* raw_name = zip_get_name(archive, index, 0);
    if (raw_name == nullptr) throw LauncherError("unpack", "member " + std::to_string(index), zip_strerror(archive));
    const std::string name(raw_name);
    const fs::path relative = map_member_path(name);
    if (relative.empty()) return;

    const unsigned mode = unix_mode(archive, index);
    constexpr unsigned type_mask = 0170000u;
    constexpr unsigned folder_type = 0040000u;
    const bool is_folder = name.ends_with('/') || name.ends_with('\\') || (mode & type_mask) == folder_type;
    prepare_folders(versions_canonical, versions, relative, is_folder);
    if (is_folder) return;

    const fs::path target = versions / relative;
    const std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, index, 0));
    if (!member) throw LauncherError("unpack", name, zip_strerror(archive));
    // Only the permission bits travel: a link, device or setuid bit becomes a plain file.
    OutputFile output(target, mode & 0777u);
    for (;;) {
        if (cancel.load()) return;
        const zip_int64_t read = zip_fread(member.get(), buffer.data(), buffer.size());
        if (read < 0) throw LauncherError("unpack", name, zip_file_strerror(member.get()));
        if (read == 0) break;
        output.write(buffer.data(), static_cast<std::size_t>(read));
    }
    output.close();
}

}  // namespace

bool unpack_archive(const fs::path& archive_path, const fs::path& versions, const std::atomic<bool>& cancel) {
    int open_error = 0;
    const std::string archive_name = path_text(archive_path);
    const std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archive_name.c_str(), ZIP_RDONLY, &open_error));
    if (!archive) throw LauncherError("unpack", archive_path, open_failure_reason(open_error));

    std::error_code error;
    const fs::path versions_canonical = fs::canonical(versions, error);
    if (error) throw LauncherError("unpack into", versions, error.message());

    std::vector<char> buffer(buffer_size);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        if (cancel.load()) return false;
        unpack_member(archive.get(), static_cast<zip_uint64_t>(index), versions_canonical, versions, buffer, cancel);
    }
    return !cancel.load();
}
