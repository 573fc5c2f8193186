/*
 * Opens a folder once and then lists, looks up, creates and removes its entries by name, with one
 * implementation for Windows and one for other systems. On Windows each operation joins the name
 * to the kept path. Elsewhere the operations start from the descriptor inside the listing stream,
 * so they stay with the opened folder even when its path is renamed. Both forms of open and
 * open_child return null with the error set, or a shared object whose last owner releases the
 * handle. Listing moves the stream's shared position, which the lookups do not touch.
 */
#include "platform/open_folder.h"

#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_record.h"
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

// Windows keeps no open folder for lookups by name: the handle is the path alone.
struct OpenFolder::Handle {};

std::shared_ptr<OpenFolder> OpenFolder::open(const fs::path& path, Links links, std::error_code& error) {
    // Checked first, because the state read below is that of the folder a link leads to and would
    // no longer show the link.
    if (links == Links::refused && is_link(path)) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return nullptr;
    }
    const std::optional<EntryState> state = ::file_state(path, error);
    if (!state) return nullptr;
    if (state->kind != EntryKind::folder) {
        // A missing entry comes back as a state, not as a failed look, so it is turned into an
        // error here; a file in the folder's place gets not_a_directory.
        error = std::make_error_code(state->kind == EntryKind::missing ? std::errc::no_such_file_or_directory
                                                                       : std::errc::not_a_directory);
        return nullptr;
    }
    // The constructor is private, out of reach of make_shared, hence the plain new.
    return std::shared_ptr<OpenFolder>(new OpenFolder(path, std::make_unique<Handle>()));
}

std::shared_ptr<OpenFolder> OpenFolder::open_child(const std::string& name, Links links, std::error_code& error) const {
    return open(child_path(name), links, error);
}

// Defined here and not in the header, since destroying the unique_ptr needs the complete Handle.
OpenFolder::~OpenFolder() = default;

// Turns the UTF-8 name back into a path, the reverse of the path_text call in list, so a listed
// name finds its own entry again.
fs::path OpenFolder::child_path(const std::string& name) const { return path_ / path_from_text(name); }

std::optional<EntryState> OpenFolder::entry_state(const std::string& name, std::error_code& error) const {
    return ::entry_state(child_path(name), error);
}

std::optional<EntryState> OpenFolder::file_state(const std::string& name, std::error_code& error) const {
    return ::file_state(child_path(name), error);
}

std::optional<FileIdentity> OpenFolder::identity(std::error_code& error) const { return file_identity(path_, error); }

bool OpenFolder::list(const EachEntry& each, std::error_code& error) const {
    WIN32_FIND_DATAW found;
    // The basic form leaves out the short 8.3 names, and a large fetch asks for many entries a call.
    HANDLE search = FindFirstFileExW((path_ / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // The root of a drive has no "." entry, so an empty one finds nothing at all: that is an
        // empty listing, not a failure.
        if (code == ERROR_FILE_NOT_FOUND) return true;
        error.assign(static_cast<int>(code), std::system_category());
        return false;
    }
    do {
        const std::wstring_view wide = found.cFileName;
        if (wide == L"." || wide == L"..") continue;
        EntryKind kind = EntryKind::file;
        // dwReserved0 holds the tag only when the reparse attribute is set. Links to folders carry
        // the folder attribute too, so this test must come before that one; reparse points with
        // other tags count as the file or folder they appear as.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
            kind = EntryKind::link;
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = EntryKind::folder;
        }
        each(path_text(fs::path(std::wstring(wide))), kind);
    } while (FindNextFileW(search, &found) != 0);
    // Read before FindClose, which may overwrite it. The loop ends both at the last entry and on a
    // failure, and only this code tells them apart.
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        error.assign(static_cast<int>(code), std::system_category());
        return false;
    }
    error.clear();
    return true;
}

bool OpenFolder::make_folder(const std::string& name, std::error_code& error) const {
    const fs::path folder = child_path(name);
    if (fs::create_directory(folder, error)) return true;
    // create_directory returns false without an error when the folder is already there; callers
    // are to see a failure, as mkdirat gives elsewhere.
    if (!error) error = std::make_error_code(std::errc::file_exists);
    return false;
}

bool OpenFolder::remove_file(const std::string& name, std::error_code& error) const {
    return fs::remove(child_path(name), error);
}

#else

// The listing's stream and its descriptor, from which every lookup starts.
struct OpenFolder::Handle {
    DIR* listing = nullptr;
    // Set by the first listing, so that a later one knows to rewind the stream.
    bool listed = false;
    // Borrowed from the stream: closedir closes it, so it must not be closed on its own.
    int descriptor() const { return dirfd(listing); }
};

namespace {

// O_DIRECTORY makes anything but a folder fail in the open itself, so no separate check of the
// kind is needed. O_NOFOLLOW concerns only the last part of the path; links before it are still
// followed.
int open_flags(OpenFolder::Links links) {
    return O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == OpenFolder::Links::refused ? O_NOFOLLOW : 0);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// `done` true clears `error`, false sets it from errno.
bool succeeded(bool done, std::error_code& error) {
    // errno must still be that of the call whose result is `done`, so nothing may come between the
    // two.
    if (!done) {
        error = last_error();
        return false;
    }
    error.clear();
    return true;
}

// The listing stream on a folder's `descriptor` from open or openat (negative when that failed);
// null with `error` set when there is none, the descriptor then closed.
DIR* listing_on(int descriptor, std::error_code& error) {
    if (descriptor < 0) {
        error = last_error();
        return nullptr;
    }
    // On success the stream takes over the descriptor. On failure it is still ours to close, after
    // errno is saved, since close may change it.
    DIR* const listing = fdopendir(descriptor);
    if (listing == nullptr) {
        error = last_error();
        close(descriptor);
        return nullptr;
    }
    error.clear();
    return listing;
}

}  // namespace

std::shared_ptr<OpenFolder> OpenFolder::open(const fs::path& path, Links links, std::error_code& error) {
    DIR* const listing = listing_on(::open(path.c_str(), open_flags(links)), error);
    if (listing == nullptr) return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->listing = listing;
    return std::shared_ptr<OpenFolder>(new OpenFolder(path, std::move(handle)));
}

std::shared_ptr<OpenFolder> OpenFolder::open_child(const std::string& name, Links links, std::error_code& error) const {
    // Looked up from this folder's descriptor; the joined path below is only kept for path() and
    // never used for the opening.
    DIR* const listing = listing_on(openat(handle_->descriptor(), name.c_str(), open_flags(links)), error);
    if (listing == nullptr) return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->listing = listing;
    return std::shared_ptr<OpenFolder>(new OpenFolder(child_path(name), std::move(handle)));
}

OpenFolder::~OpenFolder() {
    if (handle_ && handle_->listing != nullptr) closedir(handle_->listing);
}

fs::path OpenFolder::child_path(const std::string& name) const { return path_ / name; }

namespace {

// With AT_SYMLINK_NOFOLLOW in `flags` a link is described itself, with 0 the entry it leads to;
// that is the whole difference between the two lookups below.
std::optional<EntryState> state_at(int folder, const std::string& name, int flags, std::error_code& error) {
    struct stat status;
    return entry_state_looked(fstatat(folder, name.c_str(), &status, flags), status, error);
}

}  // namespace

std::optional<EntryState> OpenFolder::entry_state(const std::string& name, std::error_code& error) const {
    return state_at(handle_->descriptor(), name, AT_SYMLINK_NOFOLLOW, error);
}

std::optional<EntryState> OpenFolder::file_state(const std::string& name, std::error_code& error) const {
    return state_at(handle_->descriptor(), name, 0, error);
}

// Asks the descriptor, not the path, so it answers for the folder held open even if another now
// has its name. The device belongs to the identity because inode numbers repeat across file
// systems.
std::optional<FileIdentity> OpenFolder::identity(std::error_code& error) const {
    struct stat status;
    if (fstat(handle_->descriptor(), &status) != 0) {
        error = last_error();
        return std::nullopt;
    }
    error.clear();
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool OpenFolder::list(const EachEntry& each, std::error_code& error) const {
    // A stream just opened starts at the first entry: only a second listing goes back to it.
    if (handle_->listed) rewinddir(handle_->listing);
    handle_->listed = true;
    std::string name;
    for (;;) {
        // readdir returns null both at the end and on a failure, and only errno differs. It is
        // cleared on every turn because `each` may have left a value there.
        errno = 0;
        const dirent* entry = readdir(handle_->listing);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        EntryKind kind = EntryKind::missing;
        // File systems that give no type report DT_UNKNOWN, which leaves the kind as missing;
        // fifos, sockets and devices become other.
        switch (entry->d_type) {
            case DT_REG:
                kind = EntryKind::file;
                break;
            case DT_DIR:
                kind = EntryKind::folder;
                break;
            case DT_LNK:
                kind = EntryKind::link;
                break;
            case DT_UNKNOWN:
                break;
            default:
                kind = EntryKind::other;
        }
        // One string is reused for all entries, so `each` must copy the name if it is to outlast
        // the call.
        name.assign(entry->d_name);
        each(name, kind);
    }
    return succeeded(errno == 0, error);
}

bool OpenFolder::make_folder(const std::string& name, std::error_code& error) const {
    // The umask takes its bits from 0777: with 022 the folder gets 0755.
    return succeeded(mkdirat(handle_->descriptor(), name.c_str(), 0777) == 0, error);
}

bool OpenFolder::remove_file(const std::string& name, std::error_code& error) const {
    // Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not what it leads
    // to.
    return succeeded(unlinkat(handle_->descriptor(), name.c_str(), 0) == 0, error);
}

#endif

// Only stores what the open functions have already opened, so an object never stands for a folder
// that failed to open.
OpenFolder::OpenFolder(fs::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
