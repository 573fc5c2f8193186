#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/layout.h"
#include "store/version_record.h"

// Run's look at an installed version before the game starts, without the download code: each
// file its record names is compared with the record, by size and modification time at once, and
// by CRC-32 only when either changed. Files the record does not name (a mod the player added) are
// never looked at. Only when a file is missing or changed does Run need the code that takes it
// again (install/version_repair.h).

struct VersionCheck {
    // Positions in the record's members of the files missing or changed.
    std::vector<std::size_t> broken;
    // Files whose time changed but whose bytes are the recorded ones, with their time now.
    std::vector<std::pair<std::size_t, std::int64_t>> retimed;
};

// Compares the files of `folder` with `record`. Never throws: a file that cannot be read counts
// as broken.
VersionCheck check_version_files(const std::filesystem::path& folder, const VersionRecord& record);

struct VersionLook {
    // The version's record when it was looked at; empty for a version without one, with a
    // damaged one, or whose folder is not the one its record was written for (made anew under
    // that name): such a version runs as it is.
    std::optional<VersionRecord> record;
    // Why its record could not be read (a damaged one); empty when there is none or it was read.
    std::string record_failure;
    VersionCheck check;
};

// Looks at installed version `name` as above. Files found retimed get their new time in the
// record, so that the next look needs no CRC-32 of them. Never throws.
VersionLook look_at_version(const StoreLayout& store, const std::string& name);

// "Réparé : 2 fichiers (QUILLMERE.exe, data/a.pak)": what the status line and the log say of
// `repaired` (record paths of the files taken again), the first few of them named.
std::string repaired_files_text(const std::vector<std::string>& repaired);
