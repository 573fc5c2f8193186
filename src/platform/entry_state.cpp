/*
 * Sorts a path into missing, file, folder, link or other, and stamps regular files. On Windows the
 * link test runs first and the file's record is read after it; elsewhere one lstat or stat result
 * passes through entry_state_looked to entry_state_of. Absence is a normal state with `error`
 * cleared, while other failures give an empty optional with `error` set.
 */
#include "platform/entry_state.h"

#include "platform/file_record.h"

#ifndef _WIN32
#include <cerrno>
#endif

#ifdef _WIN32

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Only a reparse point can be a link, so ordinary entries skip the search for the tag.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    // For a reparse point the find data carry its tag in dwReserved0.
    return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

std::optional<EntryState> file_state(const std::filesystem::path& path, std::error_code& error) {
    const std::optional<FileRecord> record = file_record(path, error);
    if (!record) {
        const DWORD code = static_cast<DWORD>(error.value());
        // The second code means a parent folder is absent, which counts as missing too; any other
        // code stays in `error` for the caller.
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return std::nullopt;
        error.clear();
        return EntryState{};
    }
    if ((record->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryState{EntryKind::folder, {}};
    return EntryState{EntryKind::file, stamp_of(*record)};
}

std::optional<EntryState> entry_state(const std::filesystem::path& path, std::error_code& error) {
    // The link test has to come first, since file_state looks at what a link leads to. An
    // unreadable path is no link here, so file_state gets to report its error.
    if (is_link(path)) {
        error.clear();
        return EntryState{EntryKind::link, {}};
    }
    return file_state(path, error);
}

#else

bool is_link(const std::filesystem::path& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

namespace {

// `look` is stat or lstat.
std::optional<EntryState> state_by(int (*look)(const char*, struct stat*), const std::filesystem::path& path,
                                   std::error_code& error) {
    struct stat status;
    return entry_state_looked(look(path.c_str(), &status), status, error);
}

}  // namespace

// Reads errno when `looked` is not 0, so call it straight after the look, before anything else can
// change errno; `status` is then left unread.
std::optional<EntryState> entry_state_looked(int looked, const struct stat& status, std::error_code& error) {
    if (looked != 0) {
        if (errno != ENOENT) {
            error.assign(errno, std::generic_category());
            return std::nullopt;
        }
        error.clear();
        return EntryState{};
    }
    error.clear();
    return entry_state_of(status);
}

EntryState entry_state_of(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return EntryState{EntryKind::link, {}};
    if (S_ISDIR(status.st_mode)) return EntryState{EntryKind::folder, {}};
    // Sockets, pipes and devices end here, without a stamp.
    if (!S_ISREG(status.st_mode)) return EntryState{EntryKind::other, {}};
    return EntryState{EntryKind::file, stamp_of(status)};
}

std::optional<EntryState> entry_state(const std::filesystem::path& path, std::error_code& error) {
    return state_by(lstat, path, error);
}

std::optional<EntryState> file_state(const std::filesystem::path& path, std::error_code& error) {
    return state_by(stat, path, error);
}

#endif

// symlink_status does not follow the link, so a dangling one still counts; the error_code overload
// keeps a failed look from throwing.
bool entry_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}
