/*
 * Reads corpus files as raw test inputs and works out, from the path text alone, where a hostile
 * name would lead, so that a folder can wait there to be hit. bait_place decides whether that
 * place may be used and plant_bait writes only where it agrees.
 */
#include "hostile_inputs.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

std::vector<Seed> corpus_seeds(const fs::path& folder) {
    std::vector<Seed> seeds;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.push_back({entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
    // Directory iteration has no set order; sorting keeps reports the same from run to run.
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.file < b.file; });
    return seeds;
}

bool is_hostile_name(std::string_view name) {
    // The explicit length of 4 keeps the NUL in the set; a plain literal would end before it.
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
}

fs::path bait_place(const fs::path& library, std::string_view name, const fs::path& sandbox) {
    if (name.find('\0') != std::string_view::npos) return {};
    // With library /t/saves and sandbox /t, "../x" gives /t/x and is returned, while "../../x"
    // gives /x, whose relative path starts with "..", and is rejected. An absolute name replaces
    // the library altogether.
    const fs::path place = (library / fs::path(std::string(name))).lexically_normal();
    const fs::path inside = place.lexically_relative(sandbox.lexically_normal());
    if (inside.empty() || *inside.begin() == ".." || inside == ".") return {};
    return place;
}

void plant_bait(const fs::path& library, std::string_view name, const fs::path& sandbox) {
    const fs::path place = bait_place(library, name, sandbox);
    // What already exists is left as it is, for instance the library itself when the name is ".".
    if (place.empty() || fs::exists(place)) return;
    fs::create_directories(place);
    std::ofstream(place / "bait") << "must survive";
}

std::string shown_seed(std::string_view bytes) {
    std::string shown;
    for (char c : bytes) {
        if (c == '\0') {
            // A line feed shows as "<10>"; the unsigned cast lets bytes from 0x80 up, as in UTF-8
            // text, pass unchanged.
            shown += "<NUL>";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            shown += "<" + std::to_string(static_cast<unsigned char>(c)) + ">";
        } else {
            shown += c;
        }
    }
    return shown.empty() ? "<empty>" : shown;
}
