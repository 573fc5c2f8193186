#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

// Copies the installed file `from` into the new file `to` (its folder exists), sharing its blocks
// where the disk can (clone_file) and copying the bytes otherwise, never by a hard link. The
// CRC-32 is computed over the bytes `to` then holds: the copy stands only when they are `size`
// bytes of CRC `crc`, as the record of `from` promised. `mode` as the archive gives it (0 for
// none) shapes `to` as the unpacking would. Returns false, leaving `to` as it is, when `from` is
// no plain file any more, or its bytes are no longer what was recorded, or `cancel` was set.
// Throws LauncherError when `to` cannot be written.
bool copy_reused_file(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t size,
                      std::uint32_t crc, unsigned mode, const std::atomic<bool>& cancel);
