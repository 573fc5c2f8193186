/*
 * Parts are compared whole: "/a/b" holds "/a/b/c" but not "/a/bc".
 */
#include "platform/folder_holds.h"

#include <algorithm>

bool folder_holds(const std::filesystem::path& folder, const std::filesystem::path& path) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}
