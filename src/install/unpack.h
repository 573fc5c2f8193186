#pragma once

#include <atomic>
#include <filesystem>

// Unpacks every member of the ZIP archive `archive` into `versions`, creating folders as needed
// and replacing files of the same name. Member paths go through map_member_path, so nothing
// lands outside `versions`. Each member is streamed through a bounded buffer (members may be
// GiBs; zip64 archives work). A link member is written as a plain file holding its target's
// text: the archive never creates a link, and a link already on disk that leads outside
// `versions` is never written through. On POSIX systems a member's read/write/execute bits are
// kept (never setuid, setgid or an owner). Throws LauncherError at the first member that fails;
// what was unpacked before it stays. Returns false when `cancel` was set between members.
bool unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& versions,
                    const std::atomic<bool>& cancel);
