#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "store/layout.h"

// The staging folder "temp.unpack" beside "versions": an installation unpacks the archive there
// and then moves the one folder named as the tag into "versions". Nothing else of an archive,
// and nothing of an installation that failed or was killed, ever reaches "versions"; what such
// an installation leaves in the staging folder the next one clears. Every function throws
// LauncherError.

// Refuses, before anything is downloaded, a name that "versions" already holds in any form (a
// file or a link included), and a missing "versions".
void require_new_version_name(const StoreLayout& store, const std::string& name);

// Removes what an earlier installation left in the staging folder, and the copies into
// "versions" (see move_into_versions) of launchers that no longer run. A link of either name is
// removed itself, never followed.
void clear_staging(const StoreLayout& store);

// Creates the empty staging folder and returns its path.
std::filesystem::path create_staging(const StoreLayout& store);

// The unpacked release "<staging>/<tag>", once checked to be a folder that holds "QUILLMERE.exe".
std::filesystem::path unpacked_release(const StoreLayout& store, const std::string& tag);

// Moves `unpacked` to "versions"/`name` by one rename that never replaces anything. When
// "versions" lies on another file system (a mount, or a link to another disk), the folder is
// copied into "<name>.<process id>.quillmere-partial" inside the launcher's own folder of
// "versions" (StoreLayout::versions_incoming, which the version listing skips) and renamed from
// there, on that disk; a copy that fails is removed again. A kill during that copy leaves that
// partial folder, which no listing shows and the next installation removes (clear_staging).
// `before_rename`, when given, runs just before that rename with the folder it renames, once the
// version is whole on the disk of "versions": what must stand before the version is listed (its
// record) is written there.
void move_into_versions(const std::filesystem::path& unpacked, const StoreLayout& store, const std::string& name,
                        const std::function<void(const std::filesystem::path& folder)>& before_rename = {});

// Removes the staging folder after a successful installation, ignoring any failure: the next
// installation clears it anyway.
void discard_staging(const StoreLayout& store) noexcept;
