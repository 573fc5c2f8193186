// Properties: reading any bytes as a marker either returns what it says or throws LauncherError,
// never crashes or hangs; every name the launcher's rule lets into a marker reads back from the
// marker's text byte for byte; and so does any launcher folder the marker names. (The file around
// that text changes nothing here: on this platform the marker's encoding is UTF-8 itself, and
// writing a file per input would slow the search ninefold.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "store/marker.h"
#include "store/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)parse_marker(text, "fuzz.ini");
    } catch (const LauncherError&) {
    }
    if (marker_name_problem(text).empty() && parse_marker_name(marker_text(text), "fuzz.ini") != text) std::abort();
    const std::filesystem::path folder = path_from_text(text);
    if (parse_marker(marker_text("A", folder), "fuzz.ini").launcher_folder != folder) std::abort();
    return 0;
}
