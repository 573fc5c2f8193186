#pragma once

#include <filesystem>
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

// Removes what an earlier installation left in the staging folder. A link of that name is
// removed itself, never followed.
void clear_staging(const StoreLayout& store);

// Creates the empty staging folder and returns its path.
std::filesystem::path create_staging(const StoreLayout& store);

// The unpacked release "<staging>/<tag>", once checked to be a folder that holds "QUILLMERE.exe".
std::filesystem::path unpacked_release(const StoreLayout& store, const std::string& tag);

// Moves `unpacked` to "versions"/`name` by one rename that never replaces anything. When
// "versions" lies on another file system (a mount, or a link to another disk), the folder is
// copied into "versions"/"<name>.quillmere-partial" first and renamed; a copy that fails is
// removed again. Only there can a kill leave something in "versions": that partial folder. No
// later installation removes it (it could be a version of the user's); installing the same name
// again fails until the user deletes it.
void move_into_versions(const std::filesystem::path& unpacked, const StoreLayout& store, const std::string& name);

// Removes the staging folder after a successful installation, ignoring any failure: the next
// installation clears it anyway.
void discard_staging(const StoreLayout& store) noexcept;
