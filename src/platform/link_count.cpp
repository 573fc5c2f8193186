/*
 * Takes the count from the record that file_record fetches, whose field differs in name and type
 * between platforms.
 */
#include "platform/link_count.h"

#include "platform/file_record.h"

std::optional<std::uint64_t> link_count(const std::filesystem::path& path, std::error_code& error) {
    const std::optional<FileRecord> record = file_record(path, error);
    if (!record) return std::nullopt;
#ifdef _WIN32
    return record->nNumberOfLinks;
#else
    return static_cast<std::uint64_t>(record->st_nlink);
#endif
}
