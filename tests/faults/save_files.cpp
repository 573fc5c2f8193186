/*
 * Makes save files that can be made again byte for byte, writes them to a folder, and later judges
 * slots and backups by comparing what is on disk with the lists in memory. The same index and
 * generation give the same bytes, so a file counts as old, new or torn by content alone, without
 * timestamps. The checks walk folders with error codes: a folder that is missing or cannot be read
 * ends the walk instead of throwing.
 */
#include "save_files.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/link_count.h"
#include "platform/path_text.h"
#include "store/marker.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

namespace {

// One SplitMix64 step: moves the caller's state on and returns a scrambled copy of it, so repeated
// calls give a repeatable sequence. The unsigned arithmetic is meant to wrap.
std::uint64_t split_mix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Index 42 with 5 folders gives "data/2/chunk-0042.bin". `folders` must not be 0 once the index
// reaches 2, because of the remainder.
std::string file_name(int index, int folders) {
    if (index == 0) return "file0";
    if (index == 1) return "quillmere.ini";
    char name[64];
    std::snprintf(name, sizeof name, "data/%d/chunk-%04d.bin", index % folders, index);
    return name;
}

// Opens at the end so that tellg gives the size. A missing file and an empty one both return an
// empty string; `found` tells them apart.
std::string read_whole(const fs::path& file, bool& found) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    found = static_cast<bool>(in);
    if (!found) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

}  // namespace

SaveFiles make_save_files(int count, int generation, std::size_t min_size, std::size_t max_size, int folders) {
    SaveFiles files;
    for (int index = 0; index < count; ++index) {
        std::uint64_t state = static_cast<std::uint64_t>(index) * 1000003u + static_cast<std::uint64_t>(generation);
        // Both ends are included: 100 and 200 give a remainder by 101, so 100 to 200 bytes.
        // `max_size` must not be below `min_size`, as the subtraction is unsigned.
        const std::size_t size = min_size + split_mix(state) % (max_size - min_size + 1);
        std::string bytes(size, '\0');
        for (std::size_t at = 0; at < size; at += 8) {
            const std::uint64_t word = split_mix(state);
            // The last word is cut to fit: for 20 bytes, the third round copies 4.
            std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, size - at));
        }
        files.push_back({file_name(index, folders), std::move(bytes)});
    }
    return files;
}

void write_save_files(const fs::path& folder, const SaveFiles& files, const std::string& slot_name) {
    for (const SaveFile& file : files) {
        fs::create_directories((folder / file.name).parent_path());
        std::ofstream out(folder / file.name, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        if (!out) throw std::runtime_error("could not write " + (folder / file.name).string());
    }
    write_marker(folder, slot_name);
}

std::string SlotCensus::text() const {
    return std::to_string(new_files) + " new, " + std::to_string(old_files) + " old, " + std::to_string(torn) +
           " torn, " + std::to_string(partials) + " temporaries";
}

SlotCensus take_census(const fs::path& slot, const SaveFiles& older, const SaveFiles& newer) {
    std::map<std::string, const std::string*> old_bytes;
    for (const SaveFile& file : older) old_bytes[file.name] = &file.bytes;
    SlotCensus census;
    for (const SaveFile& file : newer) {
        bool found = false;
        const std::string bytes = read_whole(slot / file.name, found);
        auto old = old_bytes.find(file.name);
        // The new bytes are tried first, so a file that is the same in both generations counts as
        // new. A file that `older` lacks and that is absent counts as old, being as it was before.
        // Names found in `older` alone are not looked at.
        if (found && bytes == file.bytes) {
            ++census.new_files;
        } else if (old == old_bytes.end() ? !found : found && bytes == *old->second) {
            ++census.old_files;
        } else {
            ++census.torn;
            census.torn_names.push_back(file.name);
        }
    }
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(slot, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (is_partial_copy_name(path_text(entry->path().filename()))) ++census.partials;
    }
    return census;
}

std::vector<std::string> files_lost(const fs::path& folder, const fs::path& backups, const SaveFiles& older) {
    std::vector<fs::path> copies;
    std::error_code error;
    for (fs::directory_iterator entry(backups, error), end; !error && entry != end; entry.increment(error)) {
        // An unfinished copy cannot vouch for a file, even if it already holds the right bytes.
        if (entry->is_directory() && !unfinished_name(entry->path().filename())) copies.push_back(entry->path());
    }
    std::vector<std::string> lost;
    for (const SaveFile& file : older) {
        bool found = false;
        // `found` is needed for empty files, whose bytes equal what read_whole returns for a
        // missing one. It is tested last because the call on the left sets it.
        if (read_whole(folder / file.name, found) == file.bytes && found) continue;
        const bool kept = std::any_of(copies.begin(), copies.end(), [&](const fs::path& copy) {
            bool there = false;
            return read_whole(copy / file.name, there) == file.bytes && there;
        });
        if (!kept) lost.push_back(file.name);
    }
    return lost;
}

std::vector<std::string> shared_or_unfinished(const fs::path& backups) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(backups, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        const std::string relative = entry->path().lexically_relative(backups).string();
        if (entry->is_directory() && unfinished_name(entry->path().filename())) found.push_back(relative);
        std::error_code count_error;
        // A link count that cannot be read is taken as 1, not shared.
        if (entry->is_regular_file() && link_count(entry->path(), count_error).value_or(1) > 1)
            found.push_back(relative);
    }
    return found;
}
