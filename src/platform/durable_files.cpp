#include "platform/durable_files.h"

#include "platform/disk_events.h"
#include "platform/launcher_error.h"
#include "platform/renames.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

// FlushFileBuffers needs a handle open for writing; the file is not changed through it.
HANDLE open_for_flush(const fs::path& file) {
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw LauncherError("flush file", file, windows_reason(GetLastError()));
    return handle;
}

void flush_handle(HANDLE handle, const fs::path& file) {
    const bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!flushed) throw LauncherError("flush file", file, windows_reason(error));
}

#else

int open_for_flush(const fs::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) throw LauncherError("flush file", file, system_reason(errno));
    return descriptor;
}

// Every file and folder of the disk that holds `entry` (a file or a folder), written to it.
void sync_disk_of(const fs::path& entry) {
    const int descriptor = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) throw LauncherError("flush folder", entry, system_reason(errno));
    const int result = ::syncfs(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (result != 0) throw LauncherError("flush folder", entry, system_reason(error));
}

void flush_descriptor(int descriptor, const fs::path& file, bool whole) {
    const int result = whole ? ::fsync(descriptor) : ::fdatasync(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (result != 0) throw LauncherError(whole ? "flush folder" : "flush file", file, system_reason(error));
}

#endif

}  // namespace

#ifdef _WIN32

void flush_file(const fs::path& file) {
    flush_handle(open_for_flush(file), file);
    tell_disk_event(DiskEvent::Kind::file_flushed, file);
}

void flush_files(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) flush_file(file);
}

void flush_folder(const fs::path& folder) { tell_disk_event(DiskEvent::Kind::folder_flushed, folder); }

void start_writeback(std::FILE*, std::uint64_t, std::uint64_t) {}

void flush_tree(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->is_regular_file(error) && !entry->is_symlink(error))
            flush_handle(open_for_flush(entry->path()), entry->path());
    }
    if (error) throw LauncherError("flush folder", folder, error.message());
    tell_disk_event(DiskEvent::Kind::tree_flushed, folder);
}

#else

void flush_file(const fs::path& file) {
    flush_descriptor(open_for_flush(file), file, false);
    tell_disk_event(DiskEvent::Kind::file_flushed, file);
}

void flush_files(const std::vector<fs::path>& files) {
    // Past a few dozen files one syncfs of their disk costs less than their flushes one by one, each
    // of which waits for a commit of the file system's journal.
    constexpr std::size_t most_flushed_one_by_one = 64;
    if (files.size() > most_flushed_one_by_one) {
        sync_disk_of(files.front());
        for (const fs::path& file : files) tell_disk_event(DiskEvent::Kind::file_flushed, file);
        return;
    }
    std::vector<int> descriptors;
    descriptors.reserve(files.size());
    const auto close_all = [&] {
        for (const int descriptor : descriptors) ::close(descriptor);
    };
    try {
        // Every file's writeback is started first, so the disk works on all of them while the loop
        // below waits for each in turn.
        for (const fs::path& file : files) {
            descriptors.push_back(open_for_flush(file));
            ::sync_file_range(descriptors.back(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    } catch (...) {
        close_all();
        throw;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int descriptor = descriptors[i];
        descriptors[i] = -1;
        try {
            flush_descriptor(descriptor, files[i], false);
        } catch (...) {
            for (std::size_t rest = i + 1; rest < descriptors.size(); ++rest) ::close(descriptors[rest]);
            throw;
        }
        tell_disk_event(DiskEvent::Kind::file_flushed, files[i]);
    }
}

void start_writeback(std::FILE* file, std::uint64_t offset, std::uint64_t length) {
    ::sync_file_range(::fileno(file), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

void flush_folder(const fs::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) throw LauncherError("flush folder", folder, system_reason(errno));
    flush_descriptor(descriptor, folder, true);
    tell_disk_event(DiskEvent::Kind::folder_flushed, folder);
}

// One syncfs writes every dirty file and folder of the disk, the tree's among them, in one pass the
// disk can order as it likes: far cheaper than one flush per file of a 30,000-file version.
void flush_tree(const fs::path& folder) {
    sync_disk_of(folder);
    tell_disk_event(DiskEvent::Kind::tree_flushed, folder);
}

#endif

void publish_file(const fs::path& written, const fs::path& target) {
    flush_file(written);
    rename_replacing_file(written, target);
    flush_folder(target.parent_path());
}
