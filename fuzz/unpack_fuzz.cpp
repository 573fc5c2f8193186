// Properties: unpacking any bytes as "temp.zip" either succeeds or throws LauncherError, never
// crashes or hangs, never creates a link, and never writes anything outside "versions".
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "archive/unpack.h"
#include "platform/launcher_error.h"

namespace fs = std::filesystem;

namespace {

// outer/inner/{temp.zip,versions}: a member escaping "versions" would land in inner or outer.
const fs::path& sandbox() {
    static const fs::path outer = fs::temp_directory_path() / ("quillmere-unpack-fuzz-" + std::to_string(getpid()));
    return outer;
}

void require_only(const fs::path& folder, std::initializer_list<const char*> names) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        bool expected = false;
        for (const char* name : names) expected = expected || entry.path().filename() == name;
        if (!expected) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path inner = sandbox() / "inner";
    fs::remove_all(sandbox());
    fs::create_directories(inner / "versions");
    {
        std::ofstream archive(inner / "temp.zip", std::ios::binary);
        archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::atomic<bool> cancel{false};
    try {
        (void)unpack_archive(inner / "temp.zip", inner / "versions", cancel);
    } catch (const LauncherError&) {
    }
    require_only(sandbox(), {"inner"});
    require_only(inner, {"temp.zip", "versions"});
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(inner / "versions")) {
        if (entry.is_symlink()) std::abort();
    }
    fs::remove_all(sandbox());
    return 0;
}
