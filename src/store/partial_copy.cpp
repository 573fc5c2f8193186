#include "store/partial_copy.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/path_text.h"
#include "platform/process_id.h"
#include "store/layout.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view partial_suffix = ".quillmere-partial";

}  // namespace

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

void remove_dead_partial_copies(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = path_text(entry->path().filename());
        std::error_code ignored;
        if (is_partial_copy_name(name) && !entry->is_directory(ignored) && is_dead_leftover(name)) {
            fs::remove(entry->path(), ignored);
        }
    }
}
