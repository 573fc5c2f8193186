#pragma once

#include <filesystem>

// Whether the drive that `path` names exists: false only for a path that begins with a drive
// letter ("E:") of no drive. The game keeps its save on drive E: whatever the machine has, so a
// launch checks it before it does anything, rather than fail deep in a folder creation with a
// reason that names no drive.
bool drive_present(const std::filesystem::path& path);
