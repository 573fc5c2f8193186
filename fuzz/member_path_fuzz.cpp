// Property: whatever an archive calls a member, its mapped path is relative, made only of
// ordinary components, and stays under "versions" once joined to it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/member_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path mapped = map_member_path(name);
    if (mapped.has_root_name() || mapped.has_root_directory()) std::abort();
    for (const auto& component : mapped) {
        const std::string text = component.string();
        if (text.empty() || text == "." || text == ".." || text.find_first_of("/\\") != std::string::npos) std::abort();
    }
    const std::filesystem::path versions = "/launcher/versions";
    const std::filesystem::path joined = (versions / mapped).lexically_normal();
    const auto [end, ignored] = std::mismatch(versions.begin(), versions.end(), joined.begin(), joined.end());
    if (end != versions.end()) std::abort();
    return 0;
}
