#pragma once

#include <filesystem>
#include <string_view>

// Where an archive member lands, relative to the "versions" folder. Both "/" and "\" separate
// components; a leading drive ("C:") or root, empty components, "." and ".." are dropped, so the
// result never climbs out of "versions" or names another drive. On Windows the characters its
// file system refuses in names (<>:"|?* and control characters) become "_". An empty path means
// nothing of the name remains and the member is not written. `member_name` is UTF-8 (see
// decode_member_name); throws LauncherError naming the member when it does not convert to a
// name of the platform's.
std::filesystem::path map_member_path(std::string_view member_name);
