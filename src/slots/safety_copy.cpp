#include "slots/safety_copy.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/entry_state.h"
#include "platform/launcher_error.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/worker_pool.h"
#include "store/folder_ops.h"
#include "store/marker.h"
#include "store/merging_copy.h"
#include "store/names.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* no_marker_label = "sans marqueur";

// Reads both files in step; a file that cannot be read counts as different, so it is kept (or
// its copy fails and the launch stops) rather than lost.
bool same_bytes(const fs::path& one, const fs::path& other, std::vector<char>& buffer) {
    std::error_code one_error, other_error;
    const std::uintmax_t size = fs::file_size(one, one_error);
    const std::uintmax_t other_size = fs::file_size(other, other_error);
    if (one_error || other_error || size != other_size) return false;
    std::ifstream in_one(one, std::ios::binary), in_other(other, std::ios::binary);
    if (!in_one || !in_other) return false;
    const std::size_t half = buffer.size() / 2;
    char* const one_bytes = buffer.data();
    char* const other_bytes = buffer.data() + half;
    for (std::uintmax_t left = size; left > 0;) {
        const auto wanted = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, half));
        if (!in_one.read(one_bytes, wanted) || !in_other.read(other_bytes, wanted)) return false;
        if (std::memcmp(one_bytes, other_bytes, static_cast<std::size_t>(wanted)) != 0) return false;
        left -= static_cast<std::uintmax_t>(wanted);
    }
    // Grown since its size was taken: not the bytes the size promised.
    return in_one.peek() == std::ifstream::traits_type::eof() && in_other.peek() == std::ifstream::traits_type::eof();
}

bool is_game_save_file(const fs::path& relative) {
    return std::any_of(std::begin(game_save_file_names), std::end(game_save_file_names),
                       [&](const char* name) { return relative == name; });
}

// Whether a launch of `slot` loses the game data folder's file `relative` (see
// files_run_would_lose). A file the merging copy will leave alone is not lost, whatever it holds:
// the two must agree, or a kept file would stay a second name of one the game goes on writing.
bool run_would_lose(const fs::path& game_data, const fs::path& slot, const fs::path& relative,
                    std::vector<char>& buffer) {
    // The save files go whatever the slot holds; any other file only when the copy replaces it.
    if (!is_game_save_file(relative)) {
        std::error_code error;
        const std::optional<EntryState> in_slot = file_state(slot / relative, error);
        if (!in_slot || in_slot->kind != EntryKind::file) return false;
        if (copy_leaves_alone(in_slot->stamp, game_data / relative)) return false;
    }
    return !same_bytes(game_data / relative, slot / relative, buffer);
}

// "YYYY-MM-DD HH-MM-SS " at the front: the launcher's own safety copies, the only ones it prunes.
bool is_safety_copy_name(std::string_view name) {
    constexpr std::string_view shape = "0000-00-00 00-00-00 ";
    if (name.size() <= shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == '0' ? !digit : name[i] != shape[i]) return false;
    }
    return true;
}

// Creates "backups"/name, or name (2), name (3)... when a copy of that second and slot exists.
fs::path new_copy_folder(const fs::path& backups, const std::string& name) {
    std::error_code error;
    fs::create_directories(backups, error);
    if (error) throw LauncherError("create folder", backups, error.message());
    for (int number = 1;; ++number) {
        const fs::path folder =
            backups / path_from_text(number == 1 ? name : name + " (" + std::to_string(number) + ")");
        if (fs::create_directory(folder, error)) return folder;
        if (error) throw LauncherError("create folder", folder, error.message());
    }
}

}  // namespace

std::string safety_copy_label(const fs::path& game_data) {
    std::error_code error;
    if (!fs::exists(game_data / marker_file_name, error)) return no_marker_label;
    try {
        std::string name = read_marker_name(game_data);
        require_entry_name("slot name", name);
        return name;
    } catch (const LauncherError&) {
        return no_marker_label;
    }
}

std::vector<fs::path> files_run_would_lose(const fs::path& game_data, const fs::path& slot) {
    std::error_code error;
    if (!fs::is_directory(game_data, error)) return {};
    std::vector<fs::path> lost;
    // Looked at a batch at a time, on a few threads: reading both sides of a large save is most
    // of a launch that changes little, and a list of every file would cost memory for nothing.
    WorkerPool pool(threads_per_core(4));
    std::vector<std::vector<char>> buffers(pool.size(), std::vector<char>(1u << 20));
    std::vector<fs::path> batch;
    const auto look_at_batch = [&] {
        std::vector<char> loses(batch.size(), 0);
        pool.run(batch.size(), [&](std::size_t worker, std::size_t i) {
            loses[i] = run_would_lose(game_data, slot, batch[i], buffers[worker]);
        });
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (loses[i]) lost.push_back(std::move(batch[i]));
        }
        batch.clear();
    };
    // Folder links are not followed: a launch does not write through them either.
    for (fs::recursive_directory_iterator entry(game_data, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code status_error;
        if (!entry->is_regular_file(status_error)) continue;
        fs::path relative = entry->path().lexically_relative(game_data);
        if (relative == marker_file_name || is_partial_copy_name(relative.filename())) continue;
        batch.push_back(std::move(relative));
        if (batch.size() == 1024) look_at_batch();
    }
    if (error) throw LauncherError("list folder", game_data, error.message());
    look_at_batch();
    if (!lost.empty() && fs::is_regular_file(game_data / marker_file_name, error)) lost.push_back(marker_file_name);
    return lost;
}

SafetyCopy make_safety_copy(const StoreLayout& store, const fs::path& game_data, const std::vector<fs::path>& files,
                            std::chrono::system_clock::time_point when) {
    SafetyCopy copy;
    if (files.empty()) return copy;
    copy.folder = new_copy_folder(store.backups(), local_time_stamp(when) + " " + safety_copy_label(game_data));
    try {
        std::vector<fs::path> to_copy;
        for (const fs::path& relative : files) {
            const fs::path kept = copy.folder / relative;
            std::error_code error;
            fs::create_directories(kept.parent_path(), error);
            // A second name for the file costs nothing and is as whole as the file itself; across
            // file systems, or where links are not allowed, the file is copied instead.
            if (!error && fs::is_regular_file(fs::symlink_status(game_data / relative, error))) {
                fs::create_hard_link(game_data / relative, kept, error);
                if (!error) {
                    copy.linked.push_back(relative);
                    continue;
                }
            }
            to_copy.push_back(relative);
        }
        copy_listed_files(game_data, copy.folder, to_copy);
    } catch (const LauncherError&) {
        // Nothing was removed yet: every file is still in the game data folder, and half a copy
        // would only be taken for a whole one.
        std::error_code ignored;
        fs::remove_all(copy.folder, ignored);
        throw;
    }
    return copy;
}

void detach_safety_copy(const SafetyCopy& copy, const fs::path& game_data) {
    std::vector<fs::path> shared;
    for (const fs::path& relative : copy.linked) {
        std::error_code error;
        if (fs::equivalent(game_data / relative, copy.folder / relative, error) && !error) shared.push_back(relative);
    }
    copy_listed_files(game_data, copy.folder, shared);
}

void prune_safety_copies(const StoreLayout& store, const fs::path& made, std::size_t keep) {
    std::vector<std::string> names;
    for (std::string& name : list_folders(store.backups())) {
        if (is_safety_copy_name(name)) names.push_back(std::move(name));
    }
    if (names.size() <= keep) return;
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i + keep < names.size(); ++i) {
        const fs::path folder = store.backups() / path_from_text(names[i]);
        if (folder != made) remove_tree(folder);
    }
}
