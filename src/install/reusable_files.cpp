/*
 * Flattens the stored version records into one list of copy candidates. It reads the records but
 * opens none of the files they list, so an entry may be stale; copy_reused_file finds that out
 * when it copies.
 */
#include "install/reusable_files.h"

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "store/version_record.h"

std::vector<ReusableFile> reusable_files(const StoreLayout& store) {
    std::vector<ReusableFile> reusable;
    std::vector<std::string> versions;
    try {
        versions = list_versions(store);
    } catch (const LauncherError&) {
        // Reuse only spares fetching: given an empty list, plan_reuse leaves every member to be
        // fetched.
        return reusable;
    }
    for (const std::string& name : versions) {
        std::optional<VersionRecord> record;
        try {
            record = read_version_record(version_record_path(store, name));
        } catch (const LauncherError&) {
            continue;
        }
        if (!record) continue;
        const std::filesystem::path folder = store.version(name);
        for (const RecordedMember& member : record->members) {
            reusable.push_back({.file = folder / path_from_text(member.path),
                                .path = member.path,
                                .size = member.size,
                                .crc = member.crc32});
        }
    }
    return reusable;
}
