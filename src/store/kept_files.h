#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file_identity.h"

// A safety copy keeps a file as a second name (a hard link) of the file it keeps wherever it can:
// that costs nothing, and the action that replaces the file does so through a new file, so the
// kept name holds on to the old bytes. Until then, and for a file the action never got to replace,
// both names share the bytes, and a write in place through either would change the other.

// A file kept as a second name: its path relative to the copy and to the folder it was kept
// from, and the identity of the file it names, taken when it was linked.
struct KeptLink {
    std::filesystem::path relative;
    std::optional<FileIdentity> identity;
};

// Once the action that made the copy `folder` of files of `kept_from` has written what it writes,
// or failed: each of `linked` that is still a second name of another file gets bytes of its own;
// one that cannot get them (a full disk) is removed from the copy instead, since its other name
// still holds those bytes. A linked file the action left alone is the very file its identity
// names, still in its place in `kept_from`; one it replaced or removed is not. When the action
// left every linked file alone and the copy's other files are known to be what they were copied
// from still holds (`others_unchanged`), it changed nothing the copy keeps: the copy is removed
// whole, and false returned. Link counts decide nothing: a file the player linked elsewhere has
// two names whether the action replaced it or not. Throws LauncherError when a shared file can be
// neither copied nor removed.
bool finish_kept_files(const std::filesystem::path& folder, const std::filesystem::path& kept_from,
                       const std::vector<KeptLink>& linked, bool others_unchanged);

// Every file under `folder` (paths relative to it), for finishing a copy whose list was lost.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder);

// Every file under `folder` as a kept link, with the identity it has now: for a copy whose list
// was lost, each of its files that is still the file of its place in the folder it was kept from
// is one the action left alone.
std::vector<KeptLink> links_under(const std::filesystem::path& folder);
