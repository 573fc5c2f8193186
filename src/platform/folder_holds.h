#pragma once

#include <filesystem>

// Whether `path` is `folder` or lies inside it, by their parts alone: no link is resolved, so
// both should be canonical where links matter.
bool folder_holds(const std::filesystem::path& folder, const std::filesystem::path& path);
