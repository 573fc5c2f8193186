/*
 * Settles a safety copy whose files may still share bytes with the folder they were kept from. The
 * copy is either dropped whole, when identities show nothing was changed, or its shared files are
 * separated. For a copy whose list was lost, the folder walk rebuilds that list from what is on
 * disk.
 */
#include "store/kept_files.h"

#include <algorithm>

#include "platform/launcher_error.h"
#include "platform/link_count.h"
#include "store/merging_copy.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> still_shared(const fs::path& folder, const std::vector<fs::path>& files) {
    std::vector<fs::path> shared;
    for (const fs::path& relative : files) {
        std::error_code error;
        const std::optional<std::uint64_t> names = link_count(folder / relative, error);
        // A file whose count cannot be read is left out, as is one with a single name.
        if (names && *names > 1) shared.push_back(relative);
    }
    return shared;
}

bool left_alone(const fs::path& kept_from, const KeptLink& link) {
    std::error_code error;
    // A link recorded without an identity proves nothing, so it counts as changed and the copy is
    // kept.
    return link.identity && file_identity(kept_from / link.relative, error) == link.identity;
}

}  // namespace

bool finish_kept_files(const fs::path& folder, const fs::path& kept_from, const std::vector<KeptLink>& linked,
                       bool others_unchanged) {
    // With no linked files all_of is true, so `others_unchanged` alone then decides the removal.
    if (others_unchanged &&
        std::all_of(linked.begin(), linked.end(), [&](const KeptLink& link) { return left_alone(kept_from, link); })) {
        std::error_code error;
        fs::remove_all(folder, error);
        if (error) throw LauncherError("remove folder", folder, error);
        return false;
    }
    std::vector<fs::path> relatives;
    for (const KeptLink& link : linked) relatives.push_back(link.relative);
    const std::vector<fs::path> shared = still_shared(folder, relatives);
    try {
        // Copied onto itself: the copy's name then leads to a file of its own with the same bytes and time.
        copy_listed_files(folder, folder, shared);
    } catch (const LauncherError&) {
        // Counted again because the copy may have failed partway: of three shared files, one
        // already given its own bytes now has one name and stays, while the other two go.
        for (const fs::path& relative : still_shared(folder, shared)) {
            std::error_code error;
            fs::remove(folder / relative, error);
            if (error) throw LauncherError("remove file", folder / relative, error);
        }
    }
    return true;
}

std::vector<fs::path> files_under(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kind_error;
        // is_regular_file follows links, so a link to a file needs the second test.
        if (entry->is_regular_file(kind_error) && !entry->is_symlink(kind_error))
            files.push_back(entry->path().lexically_relative(folder));
    }
    if (error) throw LauncherError("list folder", folder, error);
    return files;
}

std::vector<KeptLink> links_under(const fs::path& folder) {
    std::vector<KeptLink> links;
    for (fs::path& relative : files_under(folder)) {
        std::error_code error;
        std::optional<FileIdentity> identity = file_identity(folder / relative, error);
        links.push_back({std::move(relative), identity});
    }
    return links;
}
