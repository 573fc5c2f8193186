// Properties: reading any bytes as a marker either returns a name or throws LauncherError,
// never crashes or hangs; and any slot name the launcher may write reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/launcher_error.h"
#include "store/marker.h"

namespace {

// The names new slots may have: no "%" (refused at creation), no line ends, no blank at either
// end (the reader drops those, as INI readers do).
bool writable_name(const std::string& name) {
    if (name.find_first_of("%\r\n") != std::string::npos) return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return name.empty() || (!blank(name.front()) && !blank(name.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)parse_marker_name(text, "fuzz.ini");
    } catch (const LauncherError&) {
    }
    if (writable_name(text) && parse_marker_name(marker_text(text), "fuzz.ini") != text) std::abort();
    return 0;
}
