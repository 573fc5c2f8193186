#include "store/launcher_identity.h"

#include <random>
#include <system_error>

#include "platform/ascii_text.h"
#include "platform/launcher_error.h"
#include "store/whole_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t id_length = 32;

bool is_identity(std::string_view text) {
    return text.size() == id_length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string random_identity() {
    std::random_device source;
    std::string id;
    while (id.size() < id_length) {
        const unsigned int bits = source();
        for (int shift = 0; shift < 32 && id.size() < id_length; shift += 4)
            id += "0123456789abcdef"[(bits >> shift) & 0xF];
    }
    return id;
}

}  // namespace

std::string existing_launcher_identity(const fs::path& launcher_folder) {
    const fs::path file = launcher_folder / launcher_identity_file_name;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return {};
    try {
        const std::string id(trim(read_whole_file(file, "read launcher id"), " \t\r\n"));
        return is_identity(id) ? id : std::string();
    } catch (const LauncherError&) {
        return {};
    }
}

std::string launcher_identity(const fs::path& launcher_folder) {
    if (std::string id = existing_launcher_identity(launcher_folder); !id.empty()) return id;
    const fs::path file = launcher_folder / launcher_identity_file_name;
    std::error_code error;
    // A file that is there but reads as no id is not replaced: it is not the launcher's to lose.
    if (fs::exists(fs::symlink_status(file, error))) {
        throw LauncherError("make launcher id", file, "a file of that name is there and holds no launcher id");
    }
    // Only the launcher holding the folder's lock makes it, so no other writes it at the same time.
    replace_whole_file(file, random_identity() + "\n", "make launcher id");
    if (std::string id = existing_launcher_identity(launcher_folder); !id.empty()) return id;
    throw LauncherError("make launcher id", file, "written, but it does not read back");
}
