#include "store/folder_ops.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/renames.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view partial_suffix = ".quillmere-partial";

bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Collects the files a merging copy could not write, to name them all at its end.
class CopyFailures {
  public:
    void add(const fs::path& path, const std::string& reason) {
        if (!text_.empty()) text_ += "; ";
        text_ += "\"" + path_text(path) + "\" (" + reason + ")";
        ++count_;
    }
    void throw_if_any(const fs::path& source, const fs::path& destination) const {
        if (count_ == 0) return;
        throw LauncherError("copy", source,
                            "to \"" + path_text(destination) + "\": " + std::to_string(count_) +
                                (count_ == 1 ? " entry" : " entries") + " could not be copied: " + text_);
    }

  private:
    std::string text_;
    int count_ = 0;
};

// The standard library reports a copy that a full disk cut short as a bare I/O error (its
// fallback stream copy loses errno). Name the cause the user can act on when the disk indeed has
// no room left for the file.
std::string copy_failure_reason(const std::error_code& error, const fs::path& source, const fs::path& partial) {
    if (error == std::errc::io_error) {
        std::error_code space_error, size_error;
        const fs::space_info space = fs::space(partial.parent_path(), space_error);
        const std::uintmax_t needed = fs::file_size(source, size_error);
        if (!space_error && !size_error && space.available < needed) {
            return std::make_error_code(std::errc::no_space_on_device).message();
        }
    }
    return error.message();
}

// copy_file may report success for a copy that a full disk cut short: once its stream fallback
// has written some bytes, a failed write stops it without an error (seen when other copies free
// room in between). A partial file must be as long as its source before it replaces anything.
std::error_code short_copy_error(const fs::path& source, const fs::path& partial) {
    std::error_code error;
    const std::uintmax_t copied = fs::file_size(partial, error);
    if (error) return error;
    const std::uintmax_t wanted = fs::file_size(source, error);
    if (error) return error;
    return copied == wanted ? std::error_code() : std::make_error_code(std::errc::io_error);
}

// Replaces `target` with a copy of `source` through "<target>.quillmere-partial" and a rename.
// Returns why it failed, or an empty text.
std::string replace_file(const fs::path& source, const fs::path& target) {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(target, error))) return "a folder of that name is in the way";
    fs::path partial = target;
    partial += partial_suffix;
    fs::remove(partial, error);  // a leftover of a killed copy, possibly read-only
    fs::copy_file(source, partial, error);
    if (!error) error = short_copy_error(source, partial);
    if (!error) fs::last_write_time(partial, fs::last_write_time(source, error), error);
    std::string reason;
    if (!error) {
        try {
            rename_replacing_file(partial, target);
            return {};
        } catch (const LauncherError& rename_failure) {
            reason = rename_failure.what();
        }
    } else {
        reason = copy_failure_reason(error, source, partial);
    }
    fs::remove(partial, error);
    return reason;
}

// One step of a merging copy, in the order of the walk: a file to replace into `target`, or an
// entry that already failed during the walk (no target; `reason` says why).
struct CopyStep {
    fs::path source;
    fs::path target;
    std::string reason;
};

// The files are independent of each other, so a few threads replace them at once: most of a
// file's time is the kernel copying pages and the file system allocating them, which overlap
// well. Every file still goes through its own partial file and rename.
void replace_files(std::vector<CopyStep>& steps) {
    std::atomic<std::size_t> next{0};
    const auto work = [&steps, &next] {
        for (std::size_t i; (i = next.fetch_add(1)) < steps.size();) {
            if (!steps[i].target.empty()) steps[i].reason = replace_file(steps[i].source, steps[i].target);
        }
    };
    const std::size_t wanted =
        std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), steps.size()});
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < wanted) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads only make it slower.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

// Walks `source`, creating the folders in `destination` at once and listing the files to replace.
void plan_folder_copy(const fs::path& source, const fs::path& destination, std::set<fs::path>& open_folders,
                      std::vector<CopyStep>& steps) {
    std::error_code error;
    // A link back to a folder being copied would otherwise recurse for ever.
    fs::path identity = fs::canonical(source, error);
    if (error || !open_folders.insert(identity).second) {
        steps.push_back({source, {}, error ? error.message() : "link loop"});
        return;
    }
    fs::directory_iterator entries(source, error);
    if (error) {
        steps.push_back({source, {}, error.message()});
        open_folders.erase(identity);
        return;
    }
    for (const fs::directory_entry& entry : entries) {
        const fs::path name = entry.path().filename();
        if (is_partial_copy_name(name)) continue;
        const fs::path target = destination / name;
        fs::file_status status = entry.status(error);  // follows links
        if (error) {
            steps.push_back({entry.path(), {}, error.message()});
        } else if (fs::is_directory(status)) {
            if (!fs::is_directory(target, error)) fs::create_directory(target, error);
            if (error) {
                steps.push_back({entry.path(), {}, error.message()});
            } else {
                plan_folder_copy(entry.path(), target, open_folders, steps);
            }
        } else if (fs::is_regular_file(status)) {
            steps.push_back({entry.path(), target, {}});
        } else {
            steps.push_back({entry.path(), {}, "not a regular file"});
        }
    }
    open_folders.erase(identity);
}

}  // namespace

bool is_partial_copy_name(const fs::path& file_name) {
    std::string name = path_text(file_name);
    return name.size() > partial_suffix.size() && name.ends_with(partial_suffix);
}

std::vector<std::string> list_folders(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) throw LauncherError("list folder", folder, error.message());
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) {
        if (entry.is_directory(error)) names.push_back(path_text(entry.path().filename()));
    }
    return names;
}

void merging_copy(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    if (!fs::is_directory(source, error)) throw LauncherError("copy", source, "no such folder");
    fs::create_directories(destination, error);
    if (!error && !fs::is_directory(destination, error)) error = std::make_error_code(std::errc::not_a_directory);
    if (error) throw LauncherError("create folder", destination, error.message());
    std::set<fs::path> open_folders;
    std::vector<CopyStep> steps;
    plan_folder_copy(source, destination, open_folders, steps);
    replace_files(steps);
    CopyFailures failures;
    for (const CopyStep& step : steps) {
        if (!step.reason.empty()) failures.add(step.source, step.reason);
    }
    failures.throw_if_any(source, destination);
}

void copy_listed_files(const fs::path& source, const fs::path& destination, const std::vector<fs::path>& files) {
    std::vector<CopyStep> steps;
    for (const fs::path& relative : files) {
        std::error_code error;
        fs::create_directories((destination / relative).parent_path(), error);
        if (error) {
            steps.push_back({source / relative, {}, error.message()});
        } else {
            steps.push_back({source / relative, destination / relative, {}});
        }
    }
    replace_files(steps);
    CopyFailures failures;
    for (const CopyStep& step : steps) {
        if (!step.reason.empty()) failures.add(step.source, step.reason);
    }
    failures.throw_if_any(source, destination);
}

void fresh_copy(const fs::path& source, const fs::path& destination) {
    if (entry_exists(destination))
        throw LauncherError("copy", source, "to \"" + path_text(destination) + "\": already exists");
    merging_copy(source, destination);
}

void remove_tree(const fs::path& folder) {
    if (!entry_exists(folder)) throw LauncherError("remove folder", folder, "no such folder");
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) throw LauncherError("remove folder", folder, error.message());
}

void rename_entry(const fs::path& from, const fs::path& to) {
    if (!entry_exists(from)) throw LauncherError("rename", from, "no such folder");
    rename_no_replace(from, to);
}

void create_folder(const fs::path& folder) {
    if (entry_exists(folder)) throw LauncherError("create folder", folder, "already exists");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw LauncherError("create folder", folder, error.message());
}

void remove_file(const fs::path& file) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(file, error);
    if (!fs::exists(status)) throw LauncherError("remove file", file, "no such file");
    if (fs::is_directory(status)) throw LauncherError("remove file", file, "is a folder");
    fs::remove(file, error);
    if (error) throw LauncherError("remove file", file, error.message());
}
