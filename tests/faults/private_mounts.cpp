/*
 * Keeps one process-wide verdict on mounting, a flag and the reason it is false, which
 * enter_private_mounts sets and the other two functions read. Until that call the verdict is no,
 * so a fixture built too early takes its fallback.
 */
#include "private_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>

#include "platform/launcher_error.h"

namespace {

bool may_mount = false;
std::string no_mount_reason = "enter_private_mounts was not called";

}  // namespace

bool enter_private_mounts() {
    const char* forced = std::getenv("QUILLMERE_FAULTS_NO_MOUNT");
    if (forced != nullptr && std::string(forced) == "1") {
        no_mount_reason = "mounting turned off by QUILLMERE_FAULTS_NO_MOUNT";
        may_mount = false;
    } else if (unshare(CLONE_NEWNS) != 0) {
        no_mount_reason = "no mount namespace: " + system_reason(errno);
        may_mount = false;
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Without this the mounts would propagate back to the machine's own namespace.
        no_mount_reason = "cannot make mounts private: " + system_reason(errno);
        may_mount = false;
    } else {
        // The reason is empty exactly when mounting is allowed.
        no_mount_reason.clear();
        may_mount = true;
    }
    return may_mount;
}

bool mounting_works() { return may_mount; }

std::string why_no_mounting() { return no_mount_reason; }
