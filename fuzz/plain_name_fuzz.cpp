// Properties: a name the check lets through is exactly one path component, neither "." nor "..",
// so joining it under "versions" or "saves" can never climb out or name another root; and every
// name shows in a drop-down as valid UTF-8 text that stands for that very name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/path_text.h"
#include "platform/text_encoding.h"
#include "store/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string shown = listed_name_text(name);
    if (!is_valid_utf8(shown) || name_of_listed_text(shown) != name) std::abort();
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
