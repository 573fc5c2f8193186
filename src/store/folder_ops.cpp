#include "store/folder_ops.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_identity.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/process_id.h"
#include "platform/renames.h"
#include "platform/worker_pool.h"
#include "store/layout.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view partial_suffix = ".quillmere-partial";

// A save file the game rewrites while it is copied is copied again, this many times in all, with
// a pause before each new try (doubled every time: 25, 50, 100, 200 ms), so that a game saving
// for a moment does not fail the copy; one that never stops does, for that file alone.
constexpr int copy_tries = 5;
constexpr std::chrono::milliseconds first_retry_pause{25};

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

// A file modified less than this long ago may be in the middle of being written: a writer may
// pause between its writes, and a coarse file system clock (a few milliseconds on NTFS and on
// Linux before 6.13) gives two writes within one tick the same time. Such a file is copied only
// once it has been left alone this long.
constexpr std::chrono::milliseconds quiet_time{100};

bool modified_lately(const FileStamp& stamp, std::chrono::nanoseconds now = stamp_clock_now()) {
    // A time in the future (a clock set back, a file from another machine) says nothing.
    return stamp.modified <= now && now - stamp.modified < quiet_time;
}

enum class CopyOutcome { whole, source_changed, failed };

// Copies `source` to `partial` once, with its modification time; `before` is the source's stamp,
// read before the copy starts. The copy is whole only when the source was quiet and had the same
// size and time before and after it (a writer changes one or the other), and the copy is as long
// as the source: copy_file may report success for a copy that a full disk cut short (once its
// stream fallback has written some bytes, a failed write stops it without an error).
CopyOutcome copy_once(const fs::path& source, const FileStamp& before, const fs::path& partial,
                      std::error_code& error) {
    if (modified_lately(before)) return CopyOutcome::source_changed;
    fs::copy_file(source, partial, error);
    if (error == std::errc::file_exists) {
        // A leftover of a killed copy, possibly read-only. Removed only when there is one: a
        // removal takes the folder's lock even when it finds nothing.
        fs::remove(partial, error);
        if (!error) fs::copy_file(source, partial, error);
    }
    if (error) return CopyOutcome::failed;
    const std::optional<FileStamp> after = file_stamp(source, error);
    if (!after) return CopyOutcome::failed;
    if (*after != before) return CopyOutcome::source_changed;
    const std::uintmax_t copied = fs::file_size(partial, error);
    if (error) return CopyOutcome::failed;
    if (copied != before.size) {
        error = std::make_error_code(std::errc::io_error);
        return CopyOutcome::failed;
    }
    // The stamp's own time, to the file system's last digit: a later copy finds the two alike.
    return set_modified_time(partial, before.modified, error) ? CopyOutcome::whole : CopyOutcome::failed;
}

// Replaces `target` (no folder) with a whole copy of `source`, whose stamp was `stamp` a moment
// ago, through a partial file of this process and a rename. A source written less than the quiet
// time ago is first waited for, so that a game that has just saved does not use up the tries.
// Returns why it failed, or an empty text.
std::string replace_file(const fs::path& source, FileStamp stamp, const fs::path& target) {
    std::error_code error;
    const fs::path partial = partial_copy_path(target);
    std::chrono::milliseconds pause = first_retry_pause;
    CopyOutcome outcome = CopyOutcome::source_changed;
    for (int tries = 0; tries < copy_tries && outcome == CopyOutcome::source_changed; ++tries) {
        const std::chrono::nanoseconds now = stamp_clock_now();
        std::chrono::nanoseconds wait = pause;
        if (tries == 0) {
            wait = modified_lately(stamp, now) ? quiet_time - (now - stamp.modified) : std::chrono::nanoseconds::zero();
        } else {
            pause *= 2;
        }
        if (wait > std::chrono::nanoseconds::zero()) {
            std::this_thread::sleep_for(wait);
            const std::optional<FileStamp> again = file_stamp(source, error);
            if (!again) {
                outcome = CopyOutcome::failed;
                break;
            }
            stamp = *again;
        }
        outcome = copy_once(source, stamp, partial, error);
    }
    std::string reason;
    if (outcome == CopyOutcome::whole) {
        try {
            rename_replacing_file(partial, target);
            return {};
        } catch (const LauncherError& rename_failure) {
            reason = rename_failure.what();
        }
    } else if (outcome == CopyOutcome::source_changed) {
        reason =
            "changed while it was being copied, on each of " + std::to_string(copy_tries) + " tries; left as it was";
    } else {
        reason = copy_failure_reason(error, source, partial);
    }
    fs::remove(partial, error);
    return reason;
}

// Whether a file whose stamp is `source` has an up-to-date copy in `target`. A time within the
// quiet time proves nothing yet: two files written in one tick of a coarse clock share it.
bool up_to_date(const FileStamp& source, const EntryState& target, std::chrono::nanoseconds now) {
    return target.kind == EntryKind::file && target.stamp == source && !modified_lately(source, now);
}

// One file of a copy: where from, where to, and why it failed. A step without a target is an
// entry that failed before (`reason` says why).
struct CopyStep {
    fs::path source;
    fs::path target;
    std::string reason;
};

enum class Unchanged { left_alone, replaced };

// Copies one step's file. The merging copy leaves a target that is up to date alone and refuses
// one that is a link; a listed copy replaces every file, even one with the source's stamp
// (detaching a safety copy replaces files that have it because they are the source).
std::string copy_step(const CopyStep& step, Unchanged unchanged) {
    std::error_code error;
    const std::optional<FileStamp> source = file_stamp(step.source, error);
    if (!source) return error.message();
    const std::optional<EntryState> target = entry_state(step.target, error);
    if (!target) return error.message();
    if (target->kind == EntryKind::folder) return "a folder of that name is in the way";
    if (unchanged == Unchanged::left_alone) {
        if (target->kind == EntryKind::link) {
            return "\"" + path_text(step.target) +
                   "\" is a link, and the copy never writes through a link in its destination";
        }
        if (up_to_date(*source, *target, stamp_clock_now())) return {};
    }
    return replace_file(step.source, *source, step.target);
}

// The files are independent of each other, so a few threads copy them at once: most of a file's
// time is the kernel copying pages and the file system allocating them, which overlap well, and
// looking at files that need no copy is a system call or two each. Each thread takes a run of
// steps into one folder at a time (at most `run_length`), so that threads work in different
// folders where there are several: creating and renaming files takes the folder's lock, for which
// threads in one folder would wait on each other. Every file still goes through its own partial
// file and rename. The failures go to `failures` in the order of `steps`.
void copy_steps(WorkerPool& pool, std::vector<CopyStep>& steps, Unchanged unchanged, CopyFailures& failures) {
    constexpr std::size_t run_length = 256;
    std::vector<std::size_t> run_starts;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (run_starts.empty() || i - run_starts.back() == run_length ||
            steps[i].target.parent_path() != steps[i - 1].target.parent_path()) {
            run_starts.push_back(i);
        }
    }
    run_starts.push_back(steps.size());
    pool.run(run_starts.size() - 1, [&](std::size_t, std::size_t run) {
        for (std::size_t i = run_starts[run]; i < run_starts[run + 1]; ++i) {
            if (!steps[i].target.empty()) steps[i].reason = copy_step(steps[i], unchanged);
        }
    });
    for (const CopyStep& step : steps) {
        if (!step.reason.empty()) failures.add(step.source, step.reason);
    }
}

// Whether a partial file named `name` was left by a copy that can no longer finish: one of an
// earlier launcher (no process id in the name) or of a process that no longer runs. The partial
// files of a launcher still copying are its own to finish.
bool is_dead_leftover(const std::string& name) {
    if (!name.ends_with(partial_suffix)) return true;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - partial_suffix.size());
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos) return true;
    const std::string_view digits = stem.substr(dot + 1);
    std::uint64_t id = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (failure != std::errc() || end != digits.data() + digits.size() || digits.front() == '+') return true;
    if (id > std::numeric_limits<unsigned long>::max()) return true;
    return id != current_process_id() && !process_is_running(static_cast<unsigned long>(id));
}

void remove_dead_leftovers(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = path_text(entry->path().filename());
        std::error_code ignored;
        if (is_partial_copy_name(name) && !entry->is_directory(ignored) && is_dead_leftover(name)) {
            fs::remove(entry->path(), ignored);
        }
    }
}

// A merging copy, walked one folder after another: it creates each destination folder as it
// comes to it and copies the files it finds in batches of at most `batch_size`, so that what it
// holds at any time is a batch of paths and one entry per folder, however many files the tree has.
// Links in the source are followed, but each real folder is copied once: the folders reached
// directly first, then those reached through links, so a folder has its copy at its own place
// whenever it has one. A link back to a folder that holds it, to one copied already, or into the
// copy's own destination fails as an entry; so does any link in the destination, which the copy
// never writes through (a link to a folder would carry the slot's files elsewhere).
class MergingWalk {
  public:
    MergingWalk(const fs::path& source, const fs::path& destination) {
        note_enclosing(source, holding_source_);
        note_enclosing(destination, holding_destination_);
        if (visit_folder(source, destination, true)) {
            while (!linked_.empty()) {
                const LinkedFolder linked = linked_.front();
                linked_.pop_front();
                visit_folder(linked.source, linked.target);
            }
        }
        copy_batch();
    }

    const CopyFailures& failures() const { return failures_; }

  private:
    static constexpr std::size_t batch_size = 4096;

    struct LinkedFolder {
        fs::path source;
        fs::path target;
    };

    // `folder` and every folder above it, by identity.
    static void note_enclosing(const fs::path& folder, std::map<FileIdentity, fs::path>& enclosing) {
        std::error_code error;
        for (fs::path outer = fs::canonical(folder, error); !error; outer = outer.parent_path()) {
            if (const auto identity = file_identity(outer, error)) enclosing.emplace(*identity, outer);
            if (outer == outer.parent_path()) break;
        }
    }

    void add(CopyStep step) {
        batch_.push_back(std::move(step));
        if (batch_.size() >= batch_size) copy_batch();
    }

    void fail(const fs::path& source, const std::string& reason) { add({source, {}, reason}); }

    void copy_batch() {
        copy_steps(pool_, batch_, Unchanged::left_alone, failures_);
        batch_.clear();
    }

    // Why the folder `source` with `identity` must not be copied, or an empty text. Only links
    // (or bind mounts) lead to a folder twice.
    std::string refusal(const fs::path& source, const FileIdentity& identity) const {
        if (destination_folders_.contains(identity)) return "it leads into this copy's own destination";
        if (const auto copied = copied_.find(identity); copied != copied_.end()) {
            const fs::path copied_folder = copied->second;
            if (folder_holds(copied_folder, source)) {
                return "link loop: it leads back to \"" + path_text(copied_folder) + "\", which holds it";
            }
            return "it leads to \"" + path_text(copied_folder) + "\", which this copy copied already";
        }
        if (const auto outer = holding_source_.find(identity); outer != holding_source_.end()) {
            return "link loop: it leads back to \"" + path_text(outer->second) + "\", which holds it";
        }
        if (const auto outer = holding_destination_.find(identity); outer != holding_destination_.end()) {
            return "link loop: it leads to \"" + path_text(outer->second) + "\", which holds this copy's destination";
        }
        return {};
    }

    // Walks the folder `source` into `target`, creating it; the copy's own source folder is
    // visited without the checks, since it holds itself.
    bool visit_folder(const fs::path& source, const fs::path& target, bool is_root = false) {
        std::error_code error;
        const std::optional<FileIdentity> identity = file_identity(source, error);
        if (!identity) {
            fail(source, error.message());
            return false;
        }
        if (const std::string reason = is_root ? "" : refusal(source, *identity); !reason.empty()) {
            fail(source, reason);
            return false;
        }
        // Links in the destination were refused before: this is a folder, or nothing yet.
        if (!fs::is_directory(target, error)) fs::create_directory(target, error);
        const std::optional<FileIdentity> target_identity = error ? std::nullopt : file_identity(target, error);
        if (!target_identity) {
            fail(source, error.message());
            return false;
        }
        destination_folders_.insert(*target_identity);
        copied_.emplace(*identity, source.native());
        remove_dead_leftovers(target);
        walk(source, target);
        return true;
    }

    void walk(const fs::path& source, const fs::path& target) {
        std::error_code error;
        fs::directory_iterator entries(source, error);
        if (error) {
            fail(source, error.message());
            return;
        }
        std::vector<LinkedFolder> links;
        for (const fs::directory_entry& entry : entries) {
            const fs::path name = entry.path().filename();
            if (is_partial_copy_name(name)) continue;
            fs::path entry_target = target / name;
            // The kind the listing gave, looked up (links followed) only for a link.
            const bool is_folder = entry.is_directory(error);
            const bool is_file = !error && !is_folder && entry.is_regular_file(error);
            if (error) {
                fail(entry.path(), error.message());
            } else if (is_file) {
                // Whether its place in the destination is a link is looked at when it is copied.
                add({entry.path(), std::move(entry_target), {}});
            } else if (!is_folder) {
                fail(entry.path(), "not a regular file");
            } else if (is_link(entry_target)) {
                fail(entry.path(), "\"" + path_text(entry_target) +
                                       "\" is a link, and the copy never writes through a link in its destination");
            } else if (is_link(entry.path())) {
                links.push_back({entry.path(), std::move(entry_target)});
            } else {
                visit_folder(entry.path(), entry_target);
            }
        }
        // In name order, so that of several links to one folder the same one gets its copy every time.
        std::sort(links.begin(), links.end(),
                  [](const LinkedFolder& one, const LinkedFolder& other) { return one.source < other.source; });
        linked_.insert(linked_.end(), links.begin(), links.end());
    }

    std::map<FileIdentity, fs::path::string_type> copied_;  // each real folder walked, and where it was reached
    std::map<FileIdentity, fs::path> holding_source_;       // the source and the folders above it
    std::map<FileIdentity, fs::path> holding_destination_;  // the destination and the folders above it
    std::set<FileIdentity> destination_folders_;            // the folders this copy writes into
    std::deque<LinkedFolder> linked_;                       // folders reached through links, walked last
    std::vector<CopyStep> batch_;                           // files found and not yet copied
    WorkerPool pool_{threads_per_core(4)};                  // copies each batch
    CopyFailures failures_;
};

}  // namespace

bool folder_holds(const fs::path& folder, const fs::path& path) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

fs::path partial_copy_path(const fs::path& target) {
    fs::path partial = target;
    partial += "." + std::to_string(current_process_id()) + std::string(partial_suffix);
    return partial;
}

bool is_partial_copy_name(const fs::path& file_name) {
    const std::string name = path_text(file_name);
    // The earlier forms too: "<name>.quillmere-partial", and the marker's "<marker>.partial".
    return (name.size() > partial_suffix.size() && name.ends_with(partial_suffix)) ||
           name == std::string(marker_file_name) + ".partial";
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
    MergingWalk(source, destination).failures().throw_if_any(source, destination);
}

bool copy_leaves_alone(const FileStamp& source, const fs::path& target) {
    std::error_code error;
    const std::optional<EntryState> target_state = entry_state(target, error);
    return target_state && up_to_date(source, *target_state, stamp_clock_now());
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
    CopyFailures failures;
    WorkerPool pool(std::min(threads_per_core(4), steps.size()));
    copy_steps(pool, steps, Unchanged::replaced, failures);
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
