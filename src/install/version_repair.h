#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install_pipeline.h"
#include "store/layout.h"
#include "store/version_record.h"

// Run's look at an installed version before the game starts: each file its record names is
// compared with the record, by size and modification time at once, and by CRC-32 only when
// either changed. A missing or changed file is taken again, from another installed version
// whose record holds the same size and CRC-32, else from the release archive by the byte span
// the record gives (a Range request to the tag's address). Files the record does not name (a
// mod the player added) are never looked at.

struct VersionCheck {
    // Positions in the record's members of the files missing or changed.
    std::vector<std::size_t> broken;
    // Files whose time changed but whose bytes are the recorded ones, with their time now.
    std::vector<std::pair<std::size_t, std::int64_t>> retimed;
};

// Compares the files of `folder` with `record`. Never throws: a file that cannot be read counts
// as broken.
VersionCheck check_version_files(const std::filesystem::path& folder, const VersionRecord& record);

struct RepairOutcome {
    // Whether the version has a record that could be read; without one it was not looked at.
    bool checked = false;
    // Why its record could not be read (a damaged one); empty when there is none or it was read.
    std::string record_failure;
    // The record's paths of the files taken again, in the record's order.
    std::vector<std::string> repaired;
};

// Checks installed version `name` against its record and mends what changed, writing the
// files' new times into the record. A version without a record, with a damaged one, or whose
// folder is not the one its record was written for (made anew under that name), is left as it is
// (see RepairOutcome). Every file is first fetched or copied beside the version and
// checked (its size and CRC-32); only once all of them are whole do they replace the broken
// ones, so a repair that fails leaves the version as it was. It then throws LauncherError of
// FailureKind::version_unrepaired, its note saying why in the player's words (no connection, the
// release changed on the server, ...). `settings` gives the release base and how to reach it.
RepairOutcome repair_version(const StoreLayout& store, const std::string& name, const InstallSettings& settings,
                             const std::atomic<bool>& cancel);

// "Réparé : 2 fichiers (QUILLMERE.exe, data/a.pak)": what the status line and the log say of
// `repaired`, the first few of them named.
std::string repaired_files_text(const std::vector<std::string>& repaired);
