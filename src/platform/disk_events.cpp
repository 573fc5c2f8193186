/*
 * Keeps one process-wide observer in a function-local static, shared without a lock by setting and
 * telling; while it is empty, telling does nothing.
 */
#include "platform/disk_events.h"

namespace {

std::function<void(const DiskEvent&)>& disk_observer() {
    static std::function<void(const DiskEvent&)> observer;
    return observer;
}

}  // namespace

void observe_disk_events(std::function<void(const DiskEvent&)> observer) { disk_observer() = std::move(observer); }

void tell_disk_event(DiskEvent::Kind kind, const std::filesystem::path& path, const std::filesystem::path& renamed_to) {
    if (disk_observer()) disk_observer()(DiskEvent{kind, path, renamed_to});
}
