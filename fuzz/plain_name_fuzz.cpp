// Property: a name the check lets through is exactly one path component, neither "." nor "..",
// so joining it under "versions" or "saves" can never climb out or name another root.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/path_text.h"
#include "store/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (!is_plain_name(name)) return 0;
    const std::filesystem::path path = path_from_text(name);
    int components = 0;
    for (const auto& component : path) {
        if (component == "." || component == "..") std::abort();
        ++components;
    }
    if (components != 1 || path.has_root_path() || path_text(path) != name) std::abort();
    return 0;
}
