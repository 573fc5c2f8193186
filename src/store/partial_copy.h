#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The partial files a copy writes before renaming them into place, the folders of "backups" not
// yet finished, and the leftovers of copies that were killed.

// Where this process writes `target` before renaming it into place:
// "<target>.<process id>.quillmere-partial", so that launchers sharing a folder never write the
// same partial file.
std::filesystem::path partial_copy_path(const std::filesystem::path& target);

// Whether `file_name` (as path_text gives it) is a partial file (of this form, or of the forms
// earlier launchers used). A leftover from a killed copy is never copied on as if it were a file
// of the save.
bool is_partial_copy_name(std::string_view file_name);

// Whether a partial file or folder named `name` was left by a copy that can no longer finish: one
// of an earlier launcher (no process id in the name) or of a process that no longer runs. The
// partial files of a launcher still copying are its own to finish.
bool is_dead_leftover(const std::string& name);

// Removes the partial files in `folder` (not below it) that no copy can finish any more: those of
// earlier launchers (no process id in the name) and of processes that no longer run. The partial
// files of a launcher still copying are its own to finish. Failures are ignored: a leftover that
// stays is never copied on.
void remove_dead_partial_copies(const std::filesystem::path& folder);

// What a folder is on its way to while it has an unfinished name: a safety copy whose kept files
// may still be second names of the files they were kept from (finished once each has bytes of its
// own), or a slot on its way into "backups" across disks (a half copy, or the slot's own folder
// once its copy was finished), or a slot a restore builds beside the one it replaces (whole once
// its record names the slot it is to become).
enum class UnfinishedWork { keeping, moving, restoring };

// "<target>.<process id>.quillmere-keeping" (or "-moving", "-restoring"): the name this process gives `target`
// until it is finished.
std::filesystem::path unfinished_path(const std::filesystem::path& target, UnfinishedWork work);

struct UnfinishedName {
    UnfinishedWork work;
    std::filesystem::path finished_name;  // the name it is to get
    bool abandoned;                       // the process that was making it no longer runs
};

// Whether `name` ends as the launcher's own unfinished entries and partial files do
// (".quillmere-partial", ".quillmere-keeping", ".quillmere-moving", ".quillmere-restoring", with or without a process
// id before it): an entry of that name could be taken for the launcher's leftover, so no slot or version may be given
// one.
bool has_launcher_internal_form(std::string_view name);

// What `file_name` says, when it is a name unfinished_path gives.
std::optional<UnfinishedName> unfinished_name(const std::filesystem::path& file_name);
