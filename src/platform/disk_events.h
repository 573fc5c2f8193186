#pragma once

#include <filesystem>
#include <functional>

// The flushes and renames of this process, in order, for a test that replays what a crash could
// leave of an action (platform/durable_files.h says what the disk keeps when).
struct DiskEvent {
    enum class Kind { file_flushed, folder_flushed, tree_flushed, renamed };
    Kind kind;
    std::filesystem::path path;
    std::filesystem::path renamed_to;
};

// Calls `observer` on each flush and each rename made through the platform layer (none when
// empty), on the thread that made it: several at once during a copy. For tests; set it while no
// action runs.
void observe_disk_events(std::function<void(const DiskEvent&)> observer);

// Tells the observer, if there is one.
void tell_disk_event(DiskEvent::Kind kind, const std::filesystem::path& path,
                     const std::filesystem::path& renamed_to = {});
