#include "platform/file_name_key.h"

#ifdef _WIN32
#include <windows.h>

#include <string_view>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

std::wstring_view without_trailing_dots_and_blanks(std::wstring_view part) {
    const std::size_t end = part.find_last_not_of(L". ");
    return part.substr(0, end == std::wstring_view::npos ? 0 : end + 1);
}

}  // namespace

fs::path::string_type file_name_key(fs::path::string_type relative) {
    std::wstring stripped;
    stripped.reserve(relative.size());
    for (std::wstring_view rest = relative;;) {
        const std::size_t end = rest.find(L'\\');
        stripped += without_trailing_dots_and_blanks(rest.substr(0, end));
        if (end == std::wstring_view::npos) break;
        stripped += L'\\';
        rest.remove_prefix(end + 1);
    }
    if (stripped.empty()) return stripped;
    // The invariant locale's upper case, as the file system folds names: no language's own rules.
    const int length = static_cast<int>(stripped.size());
    std::wstring key(stripped.size(), L'\0');
    const int mapped = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, stripped.c_str(), length, key.data(),
                                     length, nullptr, nullptr, 0);
    // Should the mapping fail, names compare as they are: only exact duplicates are then found.
    return mapped == length ? key : stripped;
}

#else

fs::path::string_type file_name_key(fs::path::string_type relative) { return relative; }

#endif
