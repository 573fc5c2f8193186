/*
 * Narrows the system's file record to the pair of numbers that tells files apart.
 */
#include "platform/file_identity.h"

#include "platform/file_record.h"

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error) {
    const std::optional<FileRecord> record = file_record(path, error);
    if (!record) return std::nullopt;
#ifdef _WIN32
    // The high half is widened before the shift: halves 1 and 2 give 0x100000002.
    return FileIdentity{record->dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(record->nFileIndexHigh) << 32) | record->nFileIndexLow};
#else
    return FileIdentity{static_cast<std::uint64_t>(record->st_dev), static_cast<std::uint64_t>(record->st_ino)};
#endif
}
