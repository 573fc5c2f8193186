#pragma once

#include <filesystem>
#include <string>

#include "store/version_record.h"

// The validators of the answer an archive came whole in, when it gave them.
struct ArchiveValidators {
    std::string etag;
    std::string last_modified;
};

// The record of release `tag` as unpacked from `archive` into `unpacked` ("<staging>/<tag>"):
// each file member below the tag's folder, as the archive's central directory gives it (of
// members landing on one file, the archive's last, as the unpacking keeps), with the time of the
// file it became. Folders are not recorded; members outside the tag's folder never reach the
// version and are left out. Throws LauncherError when the directory cannot be read or an
// unpacked file is missing.
VersionRecord record_unpacked_release(const std::filesystem::path& archive, const std::filesystem::path& unpacked,
                                      const std::string& tag, const ArchiveValidators& validators);
