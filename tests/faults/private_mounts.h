#pragma once

#include <string>

// Gives this process a mount namespace of its own, so that the tmpfs and read-only bind mounts a
// fault test makes are private to it and vanish with it, even when it crashes. Call first thing
// in main, before any thread starts. Returns whether this process may mount; when it may not (CI
// without the right, or QUILLMERE_FAULTS_NO_MOUNT=1 to try the fallbacks here), the tests use a
// file size limit and the immutable attribute instead.
bool enter_private_mounts();

// What enter_private_mounts found.
bool mounting_works();
std::string why_no_mounting();
