#include "store/merging_copy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/durable_files.h"
#include "platform/entry_state.h"
#include "platform/file_identity.h"
#include "platform/folder_holds.h"
#include "platform/launcher_error.h"
#include "platform/open_folder.h"
#include "platform/path_text.h"
#include "platform/renames.h"
#include "platform/worker_pool.h"
#include "store/copy_clock.h"
#include "store/copy_progress.h"
#include "store/partial_copy.h"
#include "store/same_bytes.h"

namespace fs = std::filesystem;

namespace {

// Collects the files a merging copy could not write, to name them all at its end.
class CopyFailures {
  public:
    void add(const fs::path& path, const std::string& reason) {
        if (text_.empty()) first_ = "« " + path_text(path.filename()) + " » : " + reason;
        if (!text_.empty()) text_ += "; ";
        text_ += "\"" + path_text(path) + "\" (" + reason + ")";
        ++count_;
        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        if (!error) failed_bytes_ += size;
    }
    void throw_if_any(const fs::path& source, const fs::path& destination) const {
        if (count_ == 0) return;
        LauncherError failure(FailureKind::files_not_copied, "copy", source,
                              "to \"" + path_text(destination) + "\": " + std::to_string(count_) +
                                  (count_ == 1 ? " entry" : " entries") + " could not be copied: " + text_);
        failure.with_detail(std::to_string(count_)).with_note(first_);
        // Each file's own reason is text by now; the disk itself tells whether room was what
        // lacked, and how much more the files that failed need.
        std::error_code error;
        const fs::space_info space = fs::space(destination, error);
        if (!error && space.available < failed_bytes_) {
            failure = LauncherError(FailureKind::disk_full, "copy", path_text(source), failure.reason());
            failure.with_bytes_needed(failed_bytes_ - space.available);
        }
        throw failure;
    }

  private:
    std::string text_;
    std::string first_;
    int count_ = 0;
    std::uintmax_t failed_bytes_ = 0;
};

// The folders a copy added entries to or renamed files into, each flushed once when the copy is
// done, so that what it renamed is on the disk before the action says it is done.
class TouchedFolders {
  public:
    void add(const fs::path& folder) { folders_.insert(folder); }
    void flush() const {
        for (const fs::path& folder : folders_) flush_folder(folder);
    }

  private:
    std::set<fs::path> folders_;
};

// Counts the files a merging copy dealt with, for the progress of the thread that started it,
// from whichever thread dealt with each. The files expected are counted first, without following
// links, so a copy through links may deal with more: then the count it reports grows with it.
class ProgressCount {
  public:
    ProgressCount(const CopyProgress& progress, const fs::path& source) : progress_(progress) {
        if (!progress_) return;
        expected_ = count_files(source);
        progress_(0, expected_);
    }

    void add_one() {
        if (!progress_) return;
        const std::uint64_t done = ++done_;
        progress_(done, std::max(done, expected_));
    }

  private:
    static std::uint64_t count_files(const fs::path& source) {
        std::error_code error;
        const std::shared_ptr<OpenFolder> folder = OpenFolder::open(source, OpenFolder::Links::followed, error);
        return folder ? count_files(*folder) : 0;
    }

    // The files of `folder` and its sub-folders, files reached through links among them; a folder
    // that cannot be read counts for none.
    static std::uint64_t count_files(const OpenFolder& folder) {
        std::uint64_t files = 0;
        std::vector<std::string> sub_folders;
        std::error_code error;
        folder.list(
            [&](const std::string& name, EntryKind listed) {
                std::error_code kind_error;
                EntryKind kind = listed;
                if (kind == EntryKind::missing) {
                    const std::optional<EntryState> state = folder.entry_state(name, kind_error);
                    kind = state ? state->kind : EntryKind::missing;
                }
                if (kind == EntryKind::link) {
                    const std::optional<EntryState> state = folder.file_state(name, kind_error);
                    if (state && state->kind == EntryKind::file) ++files;
                } else if (kind == EntryKind::file) {
                    ++files;
                } else if (kind == EntryKind::folder) {
                    sub_folders.push_back(name);
                }
            },
            error);
        for (const std::string& name : sub_folders) {
            if (const auto sub_folder = folder.open_child(name, OpenFolder::Links::refused, error)) {
                files += count_files(*sub_folder);
            }
        }
        return files;
    }

    const CopyProgress& progress_;
    std::uint64_t expected_ = 0;
    std::atomic<std::uint64_t> done_{0};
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
// once it has been left alone this long, so that a write during the copy gives it another time.
constexpr std::chrono::milliseconds quiet_time{100};

// A save file the game writes while it is copied is tried again, this many times in all, so that
// a game saving for a moment does not fail the copy; one that never stops does, for that file
// alone. Before each try the file must have been left alone for the quiet time or, where that is
// longer, the try's pause (doubled every time: 25, 50, 100, 200 ms from the second try on).
constexpr int copy_tries = 5;
constexpr std::chrono::milliseconds first_retry_pause{25};

std::chrono::nanoseconds quiet_before_try(int index) {
    if (index == 0) return quiet_time;
    return std::max<std::chrono::nanoseconds>(quiet_time, first_retry_pause * (1 << (index - 1)));
}

bool modified_lately(const FileStamp& stamp, std::chrono::nanoseconds now, std::chrono::nanoseconds how_lately) {
    // A time in the future (a clock set back, a file from another machine) says nothing.
    return stamp.modified <= now && now - stamp.modified < how_lately;
}

enum class CopyOutcome { whole, source_changed, failed };

// Copies `source` to `partial` once, with its modification time. `stamp` is the source's stamp,
// read before the copy started, at least the quiet time after it was last written; if the source
// changed during the copy, it is the stamp seen after it. The copy is whole only when the source
// had the same size and time before and after it, and the copy is as long as the source:
// copy_file may report success for a copy that a full disk cut short (once its stream fallback has
// written some bytes, a failed write stops it without an error).
CopyOutcome copy_once(const fs::path& source, FileStamp& stamp, const fs::path& partial, const CopyClock& clock,
                      std::error_code& error) {
    fs::copy_file(source, partial, error);
    if (error == std::errc::file_exists) {
        // A leftover of a killed copy, possibly read-only. Removed only when there is one: a
        // removal takes the folder's lock even when it finds nothing.
        fs::remove(partial, error);
        if (!error) fs::copy_file(source, partial, error);
    }
    if (error) return CopyOutcome::failed;
    clock.after_copy(source);
    const std::optional<FileStamp> after = file_stamp(source, error);
    if (!after) return CopyOutcome::failed;
    if (*after != stamp) {
        stamp = *after;
        return CopyOutcome::source_changed;
    }
    const std::uintmax_t copied = fs::file_size(partial, error);
    if (error) return CopyOutcome::failed;
    if (copied != stamp.size) {
        error = std::make_error_code(std::errc::io_error);
        return CopyOutcome::failed;
    }
    // The stamp's own time, to the file system's last digit: a later copy finds the two alike.
    return set_modified_time(partial, stamp.modified, error) ? CopyOutcome::whole : CopyOutcome::failed;
}

// Writes a whole copy of `source`, whose stamp was `stamp` a moment ago, to a partial file of this
// process beside `target` (no folder), for its rename once the batch is on the disk. Returns why it
// failed, with no partial file left, or an empty text.
std::string copy_to_partial(const fs::path& source, FileStamp stamp, const fs::path& target, const CopyClock& clock) {
    std::error_code error;
    const fs::path partial = partial_copy_path(target);
    CopyOutcome outcome = CopyOutcome::source_changed;
    for (int tries = 0; tries < copy_tries && outcome == CopyOutcome::source_changed; ++tries) {
        const std::chrono::nanoseconds quiet = quiet_before_try(tries);
        if (const std::chrono::nanoseconds now = clock.now(); modified_lately(stamp, now, quiet)) {
            clock.sleep(quiet - (now - stamp.modified));
            const std::optional<FileStamp> again = file_stamp(source, error);
            if (!again) {
                outcome = CopyOutcome::failed;
                break;
            }
            // Written again while waited for: this try is spent.
            if (*again != stamp) {
                stamp = *again;
                continue;
            }
        }
        outcome = copy_once(source, stamp, partial, clock, error);
    }
    if (outcome == CopyOutcome::whole) return {};
    std::string reason;
    if (outcome == CopyOutcome::source_changed) {
        reason = "kept changing: it was written again during each of " + std::to_string(copy_tries) +
                 " tries; left as it was";
    } else {
        reason = copy_failure_reason(error, source, partial);
    }
    fs::remove(partial, error);
    return reason;
}

// Whether a merging copy leaves `target` as it is rather than replace it with a file whose stamp
// is `source`: see copy_leaves_alone.
bool leaves_alone(bool always_copied, const FileStamp& source, const EntryState& target, std::chrono::nanoseconds now) {
    return !always_copied && target.kind == EntryKind::file && target.stamp == source &&
           !modified_lately(source, now, quiet_time);
}

// The source folder and the destination folder a walk is in, held open while steps of their files wait.
struct FolderPair {
    std::shared_ptr<OpenFolder> source;
    std::shared_ptr<OpenFolder> target;
};

// One file of a copy: where from, where to, and why it failed. A step of a walked folder names
// its file by `name` in `folders`, and has paths only once it is copied or fails: looking at a
// file that needs no copy builds none. A step that has a reason before it is copied is an entry
// that failed before.
struct CopyStep {
    fs::path source;
    fs::path target;
    std::string reason;
    bool always_copied = false;
    bool written = false;  // its whole copy waits beside the target for its rename
    bool renamed = false;  // its copy replaced the target: the target's folder changed
    std::shared_ptr<const FolderPair> folders = {};
    std::string name = {};

    const fs::path& source_path() {
        if (source.empty() && folders) source = folders->source->child_path(name);
        return source;
    }
    const fs::path& target_path() {
        if (target.empty() && folders) target = folders->target->child_path(name);
        return target;
    }
    fs::path target_folder() const { return folders ? folders->target->path() : target.parent_path(); }
    bool in_folder_of(const CopyStep& other) const {
        if (folders && other.folders) return folders->target == other.folders->target;
        return target.parent_path() == other.target.parent_path();
    }
};

// What a copy does with a target that is there already. A merging copy writes into a folder
// that is the game's or a slot's: it leaves a file that is up to date alone, and refuses one that
// is a link. A listed copy fills a safety copy's own folder and replaces every file, even one with
// the source's stamp (detaching a safety copy replaces files that have it because they are the
// source).
enum class CopyKind { merging, listed };

std::string link_in_destination(const fs::path& target) {
    return "\"" + path_text(target) + "\" is a link, and the copy never writes through a link in its destination";
}

// The stamp of a step's source (links followed) and the state of its target (a link not followed),
// looked up by name in a walked folder's pair.
std::optional<FileStamp> source_stamp(CopyStep& step, std::error_code& error) {
    if (!step.folders) return file_stamp(step.source, error);
    const std::optional<EntryState> state = step.folders->source->file_state(step.name, error);
    if (!state) return std::nullopt;
    if (state->kind == EntryKind::file) return state->stamp;
    error = std::make_error_code(state->kind == EntryKind::missing ? std::errc::no_such_file_or_directory
                                                                   : std::errc::is_a_directory);
    return std::nullopt;
}

std::optional<EntryState> target_state(CopyStep& step, std::error_code& error) {
    if (!step.folders) return entry_state(step.target, error);
    return step.folders->target->entry_state(step.name, error);
}

// Writes the copy of one step beside its target, unless the target is left alone or refused.
std::string copy_step(CopyStep& step, CopyKind kind, const CopyClock& clock, const BeforeReplacing& before_replacing) {
    std::error_code error;
    const std::optional<FileStamp> source = source_stamp(step, error);
    if (!source) return error.message();
    const std::optional<EntryState> target = target_state(step, error);
    if (!target) return error.message();
    if (target->kind == EntryKind::folder) return "a folder of that name is in the way";
    if (kind == CopyKind::merging) {
        if (target->kind == EntryKind::link) return link_in_destination(step.target_path());
        if (leaves_alone(step.always_copied, *source, *target, clock.now())) return {};
        // The stamps of a file always copied say nothing, but its bytes do: the same bytes written
        // again would cost a write and a flush and change nothing. The copy still carries the
        // source's time, as every copied file does.
        if (step.always_copied && target->kind == EntryKind::file && target->stamp.size == source->size &&
            same_bytes(step.source_path(), step.target_path())) {
            if (target->stamp.modified != source->modified &&
                !set_modified_time(step.target_path(), source->modified, error)) {
                return error.message();
            }
            return {};
        }
        if (before_replacing && (target->kind == EntryKind::file || target->kind == EntryKind::missing)) {
            if (std::string refused = before_replacing(step.source_path(), step.target_path()); !refused.empty())
                return refused;
        }
    }
    std::string reason = copy_to_partial(step.source_path(), *source, step.target_path(), clock);
    step.written = reason.empty();
    return reason;
}

// Renames a written step's copy over its target.
std::string publish_step(CopyStep& step) {
    const fs::path partial = partial_copy_path(step.target_path());
    step.written = false;
    try {
        rename_replacing_file(partial, step.target);
        step.renamed = true;
        return {};
    } catch (const LauncherError& rename_failure) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return rename_failure.what();
    }
}

// The files are independent of each other, so a few threads copy them at once: most of a file's
// time is the kernel copying pages and the file system allocating them, which overlap well, and
// looking at files that need no copy is a system call or two each. Each thread takes a run of
// steps into one folder at a time (at most `run_length`), so that threads work in different
// folders where there are several: creating and renaming files takes the folder's lock, for which
// threads in one folder would wait on each other.
//
// Every file goes through its own partial file and rename, in three passes over the batch: every
// copy is written, then all of them are flushed to the disk at once, then each is renamed into
// place. A crash at any moment so leaves each file its old or its new whole self, for the price of
// one flush of the batch rather than one for each file in turn. The folders whose entries changed
// go to `touched`, to be flushed once at the end of the copy. The failures go to `failures` in the
// order of `steps`. `counted` counts each file as its copy is written or found needless, the
// bulk of the work; the flush and the renames that follow take a moment for the whole batch.
void copy_steps(WorkerPool& pool, std::vector<CopyStep>& steps, CopyKind kind, const CopyClock& clock,
                CopyFailures& failures, TouchedFolders& touched, const BeforeReplacing& before_replacing = {},
                ProgressCount* counted = nullptr, const BeforePublishing& before_publishing = {}) {
    constexpr std::size_t run_length = 256;
    std::vector<std::size_t> run_starts;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (run_starts.empty() || i - run_starts.back() == run_length || !steps[i].in_folder_of(steps[i - 1])) {
            run_starts.push_back(i);
        }
    }
    run_starts.push_back(steps.size());
    const auto each_run = [&](const std::function<void(CopyStep&)>& job) {
        pool.run(run_starts.size() - 1, [&](std::size_t, std::size_t run) {
            for (std::size_t i = run_starts[run]; i < run_starts[run + 1]; ++i) job(steps[i]);
        });
    };
    each_run([&](CopyStep& step) {
        if (step.reason.empty()) step.reason = copy_step(step, kind, clock, before_replacing);
        if (counted != nullptr) counted->add_one();
    });
    std::vector<fs::path> written;
    for (CopyStep& step : steps) {
        if (step.written) written.push_back(partial_copy_path(step.target_path()));
    }
    // None replaces its old file when the batch or what was kept of the old files may not be on
    // the disk: a crash would lose the old file or the new one.
    const auto publish_none = [&](const LauncherError& failure) {
        for (CopyStep& step : steps) {
            if (!step.written) continue;
            std::error_code ignored;
            fs::remove(partial_copy_path(step.target_path()), ignored);
            step.written = false;
            step.reason = failure.what();
        }
    };
    try {
        flush_files(written);
        if (before_publishing && !written.empty()) before_publishing();
    } catch (const LauncherError& failure) {
        publish_none(failure);
    }
    each_run([&](CopyStep& step) {
        if (step.written) step.reason = publish_step(step);
    });
    for (CopyStep& step : steps) {
        if (!step.reason.empty()) {
            failures.add(step.source_path(), step.reason);
        } else if (step.renamed) {
            // A file the quick check left alone changed nothing in its folder.
            touched.add(step.target_folder());
        }
    }
}

// A merging copy, walked one folder after another: it creates each destination folder as it
// comes to it and copies the files it finds in batches of at most `batch_size`, so that what it
// holds at any time is a batch of steps and one entry per folder, however many files the tree has.
// Each folder is listed once, from a descriptor held open while its files wait in the batch, and
// its entries are looked at by their plain names; a destination folder is listed once too, for
// the partial files dead copies left in it. A folder's own files go into the batch before its
// sub-folders are walked. Links in the source are followed, but each real
// folder is copied once: the folders reached directly first, then those reached through links, so
// a folder has its copy at its own place whenever it has one. A link back to a folder that holds
// it, to one copied already, or into the copy's own destination fails as an entry; so does any
// link in the destination, which the copy never writes through (a link to a folder would carry
// the slot's files elsewhere): destination folders are opened refusing links.
class MergingWalk {
  public:
    MergingWalk(const fs::path& source, const fs::path& destination, const TopLevelNames& names,
                const BeforeReplacing& before_replacing, const BeforePublishing& before_publishing,
                const CopyClock& clock, ProgressCount& counted)
        : before_replacing_(before_replacing), before_publishing_(before_publishing), clock_(clock), counted_(counted) {
        for (const fs::path& name : names.left_out) left_out_.push_back(path_text(name));
        for (const fs::path& name : names.always_copied) always_copied_.push_back(path_text(name));
        note_enclosing(source, Reached::holding_source);
        note_enclosing(destination, Reached::holding_destination);
        if (visit_root(source, destination)) {
            while (!linked_.empty()) {
                const LinkedFolder linked = linked_.front();
                linked_.pop_front();
                visit_linked(linked);
            }
        }
        copy_batch();
    }

    const CopyFailures& failures() const { return failures_; }
    const TouchedFolders& touched() const { return touched_; }

  private:
    static constexpr std::size_t batch_size = 4096;
    // Each folder pair a batch's steps lie in stays open until the batch is copied: a batch of
    // files from many small folders is copied early rather than hold a descriptor for each.
    static constexpr std::size_t batch_folders = 64;

    struct LinkedFolder {
        fs::path source;
        fs::path target_folder;  // the destination folder it is to be copied into, as `name`
        std::string name;
    };

    // Why a folder that this copy knows already must not be walked again, strongest first: where
    // a folder is known for several, the first of them is its reason. Only links (or bind mounts)
    // lead to a folder twice.
    enum class Reached { destination, copied, holding_source, holding_destination };
    struct KnownFolder {
        Reached how;
        fs::path::string_type path;  // where it was reached, as text (a path holds its parts too)
    };

    void note(const FileIdentity& identity, Reached how, const fs::path& path) {
        const auto [known, added] = known_.try_emplace(identity, KnownFolder{how, path.native()});
        if (!added && how < known->second.how) known->second = KnownFolder{how, path.native()};
    }

    // `folder` and every folder above it.
    void note_enclosing(const fs::path& folder, Reached how) {
        std::error_code error;
        for (fs::path outer = fs::canonical(folder, error); !error; outer = outer.parent_path()) {
            if (const auto identity = file_identity(outer, error)) note(*identity, how, outer);
            if (outer == outer.parent_path()) break;
        }
    }

    // Why the folder `source` with `identity` must not be copied, or an empty text.
    std::string refusal(const fs::path& source, const FileIdentity& identity) const {
        const auto known = known_.find(identity);
        if (known == known_.end()) return {};
        const fs::path folder = known->second.path;
        switch (known->second.how) {
            case Reached::destination:
                return "it leads into this copy's own destination";
            case Reached::copied:
                if (!folder_holds(folder, source)) {
                    return "it leads to \"" + path_text(folder) + "\", which this copy copied already";
                }
                [[fallthrough]];
            case Reached::holding_source:
                return "link loop: it leads back to \"" + path_text(folder) + "\", which holds it";
            case Reached::holding_destination:
                return "link loop: it leads to \"" + path_text(folder) + "\", which holds this copy's destination";
        }
        return {};
    }

    void add(CopyStep step) {
        if (step.folders && step.folders != batch_last_folders_) {
            batch_last_folders_ = step.folders;
            ++batch_folder_count_;
        }
        batch_.push_back(std::move(step));
        if (batch_.size() >= batch_size || batch_folder_count_ >= batch_folders) copy_batch();
    }

    void fail(const fs::path& source, const std::string& reason) {
        CopyStep failed;
        failed.source = source;
        failed.reason = reason;
        add(std::move(failed));
    }

    void copy_batch() {
        copy_steps(pool_, batch_, CopyKind::merging, clock_, failures_, touched_, before_replacing_, &counted_,
                   before_publishing_);
        batch_.clear();
        batch_last_folders_.reset();
        batch_folder_count_ = 0;
    }

    // The copy's own source folder is walked without the checks, since it holds itself.
    bool visit_root(const fs::path& source, const fs::path& destination) {
        std::error_code error;
        const std::shared_ptr<OpenFolder> source_folder = OpenFolder::open(source, OpenFolder::Links::followed, error);
        if (!source_folder) {
            fail(source, error.message());
            return false;
        }
        const std::shared_ptr<OpenFolder> target = OpenFolder::open(destination, OpenFolder::Links::followed, error);
        if (!target) {
            fail(source, error.message());
            return false;
        }
        return enter(source_folder, target, true);
    }

    void visit_linked(const LinkedFolder& linked) {
        std::error_code error;
        const std::shared_ptr<OpenFolder> source = OpenFolder::open(linked.source, OpenFolder::Links::followed, error);
        const std::shared_ptr<OpenFolder> target_folder =
            source ? OpenFolder::open(linked.target_folder, OpenFolder::Links::refused, error) : nullptr;
        const std::optional<EntryState> target =
            target_folder ? target_folder->entry_state(linked.name, error) : std::nullopt;
        if (!target) {
            fail(linked.source, error.message());
        } else if (target->kind == EntryKind::link) {
            fail(linked.source, link_in_destination(target_folder->child_path(linked.name)));
        } else {
            visit_folder(source, *target_folder, linked.name, target->kind);
        }
    }

    // Walks the folder `source` into the folder `name` of `target_folder`, whose kind there is
    // `target_kind` (never a link), creating it.
    void visit_folder(const std::shared_ptr<OpenFolder>& source, const OpenFolder& target_folder,
                      const std::string& name, EntryKind target_kind) {
        std::error_code error;
        const std::optional<FileIdentity> identity = source->identity(error);
        if (!identity) {
            fail(source->path(), error.message());
            return;
        }
        if (const std::string reason = refusal(source->path(), *identity); !reason.empty()) {
            fail(source->path(), reason);
            return;
        }
        if (target_kind != EntryKind::folder) {
            if (before_replacing_) {
                if (std::string refused = before_replacing_(source->path(), target_folder.child_path(name));
                    !refused.empty()) {
                    fail(source->path(), refused);
                    return;
                }
            }
            if (target_folder.make_folder(name, error)) touched_.add(target_folder.path());
        }
        const std::shared_ptr<OpenFolder> target =
            error ? nullptr : target_folder.open_child(name, OpenFolder::Links::refused, error);
        if (!target) {
            fail(source->path(), error.message());
            return;
        }
        enter(source, target, false);
    }

    bool enter(const std::shared_ptr<OpenFolder>& source, const std::shared_ptr<OpenFolder>& target, bool is_root) {
        std::error_code error;
        const std::optional<FileIdentity> identity = source->identity(error);
        const std::optional<FileIdentity> target_identity = identity ? target->identity(error) : std::nullopt;
        if (!target_identity) {
            fail(source->path(), error.message());
            return false;
        }
        note(*target_identity, Reached::destination, {});
        note(*identity, Reached::copied, source->path());
        remove_dead_leftovers(*target);
        walk(std::make_shared<const FolderPair>(FolderPair{source, target}), is_root);
        return true;
    }

    // Partial files that a copy of a process no longer running left; failures are ignored: a
    // leftover that stays is never copied on.
    static void remove_dead_leftovers(const OpenFolder& target) {
        std::error_code ignored;
        std::vector<std::string> dead;
        target.list(
            [&](const std::string& name, EntryKind listed) {
                if (listed != EntryKind::folder && is_partial_copy_name(name) && is_dead_leftover(name)) {
                    dead.push_back(name);
                }
            },
            ignored);
        for (const std::string& name : dead) {
            // The listing's kind may be unknown: a folder of that name is no partial file.
            const std::optional<EntryState> state = target.entry_state(name, ignored);
            if (state && state->kind != EntryKind::folder) target.remove_file(name, ignored);
        }
    }

    static bool is_among(const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    void walk(const std::shared_ptr<const FolderPair>& here, bool is_root) {
        const OpenFolder& source = *here->source;
        const OpenFolder& target = *here->target;
        std::vector<LinkedFolder> links;
        std::vector<std::string> sub_folders;
        std::error_code list_error;
        source.list(
            [&](const std::string& name, EntryKind listed) {
                if (is_partial_copy_name(name) || (is_root && is_among(left_out_, name))) return;
                std::error_code error;
                // The kind the listing gave, looked up (links followed) only for a link or where
                // the listing gave none.
                bool is_link_entry = listed == EntryKind::link;
                EntryKind kind = listed;
                if (kind == EntryKind::missing) {
                    const std::optional<EntryState> state = source.entry_state(name, error);
                    kind = state ? state->kind : EntryKind::missing;
                    is_link_entry = kind == EntryKind::link;
                }
                if (!error && kind == EntryKind::link) {
                    const std::optional<EntryState> state = source.file_state(name, error);
                    kind = state ? state->kind : EntryKind::missing;
                }
                if (error) {
                    fail(source.child_path(name), error.message());
                } else if (kind == EntryKind::file) {
                    // Whether its place in the destination is a link is looked at when it is copied.
                    CopyStep step;
                    step.folders = here;
                    step.name = name;
                    step.always_copied = is_root && is_among(always_copied_, name);
                    add(std::move(step));
                } else if (kind != EntryKind::folder) {
                    fail(source.child_path(name), "not a regular file");
                } else if (!is_link_entry) {
                    sub_folders.push_back(name);
                } else if (const std::optional<EntryState> there = target.entry_state(name, error); !there) {
                    fail(source.child_path(name), error.message());
                } else if (there->kind == EntryKind::link) {
                    fail(source.child_path(name), link_in_destination(target.child_path(name)));
                } else {
                    links.push_back({source.child_path(name), target.path(), name});
                }
            },
            list_error);
        if (list_error) fail(source.path(), list_error.message());
        // The sub-folders once the folder's own files are in the batch: the files of one folder,
        // the top's save files among them, then go into as few batches as they can.
        for (const std::string& name : sub_folders) {
            std::error_code error;
            const std::optional<EntryState> there = target.entry_state(name, error);
            if (!there) {
                fail(source.child_path(name), error.message());
            } else if (there->kind == EntryKind::link) {
                fail(source.child_path(name), link_in_destination(target.child_path(name)));
            } else if (const std::shared_ptr<OpenFolder> child =
                           source.open_child(name, OpenFolder::Links::refused, error)) {
                visit_folder(child, target, name, there->kind);
            } else {
                fail(source.child_path(name), error.message());
            }
        }
        // In name order, so that of several links to one folder the same one gets its copy every time.
        std::sort(links.begin(), links.end(),
                  [](const LinkedFolder& one, const LinkedFolder& other) { return one.source < other.source; });
        linked_.insert(linked_.end(), links.begin(), links.end());
    }

    std::vector<std::string> left_out_;       // TopLevelNames::left_out, as listed names
    std::vector<std::string> always_copied_;  // TopLevelNames::always_copied, as listed names
    const BeforeReplacing& before_replacing_;
    const BeforePublishing& before_publishing_;
    const CopyClock& clock_;
    ProgressCount& counted_;
    std::map<FileIdentity, KnownFolder> known_;  // every folder a second visit to which is refused
    std::deque<LinkedFolder> linked_;            // folders reached through links, walked last
    std::vector<CopyStep> batch_;                // files found and not yet copied
    std::shared_ptr<const FolderPair> batch_last_folders_;
    std::size_t batch_folder_count_ = 0;    // folder pairs the batch's steps hold open
    WorkerPool pool_{threads_per_core(4)};  // copies each batch
    CopyFailures failures_;
    TouchedFolders touched_;
};

}  // namespace

bool TopLevelNames::always_copies(const fs::path& relative) const {
    return std::find(always_copied.begin(), always_copied.end(), relative) != always_copied.end();
}

void merging_copy(const fs::path& source, const fs::path& destination, const TopLevelNames& names,
                  const BeforeReplacing& before_replacing, const BeforePublishing& before_publishing) {
    std::error_code error;
    if (!fs::is_directory(source, error))
        throw LauncherError(FailureKind::no_such_entry, "copy", source, "no such folder");
    require_unlooped_roots(source, destination);
    fs::create_directories(destination, error);
    if (!error && !fs::is_directory(destination, error)) error = std::make_error_code(std::errc::not_a_directory);
    if (error) throw LauncherError("create folder", destination, error);
    ProgressCount counted(copy_progress_of_this_thread(), source);
    const MergingWalk walk(source, destination, names, before_replacing, before_publishing, copy_clock(), counted);
    walk.failures().throw_if_any(source, destination);
    walk.touched().flush();
}

void fresh_copy(const fs::path& source, const fs::path& destination) {
    if (entry_exists(destination))
        throw LauncherError("copy", source, "to \"" + path_text(destination) + "\": already exists");
    merging_copy(source, destination);
}

bool copy_leaves_alone(const FileStamp& source, const fs::path& target, bool always_copied) {
    std::error_code error;
    const std::optional<EntryState> target_state = entry_state(target, error);
    return target_state && leaves_alone(always_copied, source, *target_state, copy_clock().now());
}

void require_unlooped_roots(const fs::path& source, const fs::path& destination) {
    const auto refuse_linked = [](const fs::path& root, const fs::path& other, std::string_view other_role) {
        if (!is_link(root)) return;
        std::error_code error;
        const fs::path leads_to = fs::canonical(root, error);
        // A link that leads nowhere fails as a missing folder where it is used.
        if (error) return;
        std::error_code place_error, other_error;
        const fs::path place = fs::weakly_canonical(fs::absolute(root).parent_path(), place_error);
        const fs::path other_place = fs::weakly_canonical(fs::absolute(other), other_error);
        if (place_error || other_error)
            throw LauncherError("copy", root, (place_error ? place_error : other_error).message());
        std::string reason;
        if (folder_holds(leads_to, place)) {
            reason = "link loop: it leads to \"" + path_text(leads_to) + "\", which holds it";
        } else if (folder_holds(leads_to, other_place)) {
            reason = "it leads to \"" + path_text(leads_to) + "\", which holds this copy's " + std::string(other_role);
        } else if (folder_holds(other_place, leads_to)) {
            reason = "it leads into this copy's own " + std::string(other_role);
        } else {
            return;
        }
        throw LauncherError("copy", root, reason);
    };
    refuse_linked(source, destination, "destination");
    refuse_linked(destination, source, "source");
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
    TouchedFolders touched;
    WorkerPool pool(std::min(threads_per_core(4), steps.size()));
    copy_steps(pool, steps, CopyKind::listed, copy_clock(), failures, touched);
    failures.throw_if_any(source, destination);
    touched.flush();
}
