#include "store/kept_files.h"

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
        if (names && *names > 1) shared.push_back(relative);
    }
    return shared;
}

}  // namespace

bool finish_kept_files(const fs::path& folder, const std::vector<fs::path>& linked, bool others_unchanged) {
    const std::vector<fs::path> shared = still_shared(folder, linked);
    if (others_unchanged && shared.size() == linked.size()) {
        std::error_code error;
        fs::remove_all(folder, error);
        if (error) throw LauncherError("remove folder", folder, error);
        return false;
    }
    try {
        // Copied onto itself: the copy's name then leads to a file of its own with the same bytes and time.
        copy_listed_files(folder, folder, shared);
    } catch (const LauncherError&) {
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
        if (entry->is_regular_file(kind_error) && !entry->is_symlink(kind_error))
            files.push_back(entry->path().lexically_relative(folder));
    }
    if (error) throw LauncherError("list folder", folder, error);
    return files;
}
