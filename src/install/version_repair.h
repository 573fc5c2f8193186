#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install_pipeline.h"
#include "store/layout.h"
#include "store/version_check.h"
#include "store/version_record.h"

// Run's mending of an installed version before the game starts (its look is
// store/version_check.h): a missing or changed file is taken again, from another installed
// version whose record holds the same size and CRC-32, else from the release archive by the byte
// span the record gives (a Range request to the tag's address).

struct RepairOutcome {
    // Whether the version has a record that could be read; without one it was not looked at.
    bool checked = false;
    // Why its record could not be read (a damaged one); empty when there is none or it was read.
    std::string record_failure;
    // The record's paths of the files taken again, in the record's order.
    std::vector<std::string> repaired;
};

// Checks installed version `name` against its record (look_at_version) and mends what changed,
// writing the files' new times into the record. A version without a record, with a damaged one,
// or whose folder is not the one its record was written for (made anew under that name), is left
// as it is (see RepairOutcome). Every file is first fetched or copied beside the version and
// checked (its size and CRC-32); only once all of them are whole do they replace the broken
// ones, so a repair that fails leaves the version as it was. It then throws LauncherError of
// FailureKind::version_unrepaired, its note saying why in the player's words (no connection, the
// release changed on the server, ...). `settings` gives the release base and how to reach it.
RepairOutcome repair_version(const StoreLayout& store, const std::string& name, const InstallSettings& settings,
                             const std::atomic<bool>& cancel);

// repair_version's mending alone, of what `look` (look_at_version of the same version) found.
RepairOutcome mend_version(const StoreLayout& store, const std::string& name, VersionLook look,
                           const InstallSettings& settings, const std::atomic<bool>& cancel);
