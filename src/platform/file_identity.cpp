#include "platform/file_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

#ifdef _WIN32

namespace {

// No access rights asked: it works even where reading the contents does not. Backup semantics let
// the call open a folder.
std::optional<BY_HANDLE_FILE_INFORMATION> file_information(const std::filesystem::path& path, std::error_code& error) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool read = GetFileInformationByHandle(file, &information) != 0;
    if (!read) error.assign(static_cast<int>(GetLastError()), std::system_category());
    CloseHandle(file);
    if (!read) return std::nullopt;
    error.clear();
    return information;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error) {
    const auto information = file_information(path, error);
    if (!information) return std::nullopt;
    return FileIdentity{information->dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information->nFileIndexHigh) << 32) | information->nFileIndexLow};
}

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    // For a reparse point the find data carry its tag in dwReserved0.
    return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

#else

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        error.assign(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool is_link(const std::filesystem::path& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

#endif
