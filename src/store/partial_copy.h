#pragma once

#include <filesystem>
#include <string>

// The partial files a copy writes before renaming them into place, and the leftovers of copies
// that were killed.

// Where this process writes `target` before renaming it into place:
// "<target>.<process id>.quillmere-partial", so that launchers sharing a folder never write the
// same partial file.
std::filesystem::path partial_copy_path(const std::filesystem::path& target);

// Whether `file_name` is a partial file (of this form, or of the forms earlier launchers used). A
// leftover from a killed copy is never copied on as if it were a file of the save.
bool is_partial_copy_name(const std::filesystem::path& file_name);

// Whether a partial file or folder named `name` was left by a copy that can no longer finish: one
// of an earlier launcher (no process id in the name) or of a process that no longer runs. The
// partial files of a launcher still copying are its own to finish.
bool is_dead_leftover(const std::string& name);

// Removes the partial files in `folder` (not below it) that no copy can finish any more: those of
// earlier launchers (no process id in the name) and of processes that no longer run. The partial
// files of a launcher still copying are its own to finish. Failures are ignored: a leftover that
// stays is never copied on.
void remove_dead_partial_copies(const std::filesystem::path& folder);
