/*
 * A write fills a partial copy, closes and checks it, then renames it over the real file, whose
 * old bytes stay in place until that rename. The whole-bytes writer is the in-parts writer called
 * with a single part. When writing, closing or publishing fails, the partial copy is removed and
 * an exception leaves.
 */
#include "store/whole_file.h"

#include <fstream>
#include <optional>

#include "platform/durable_files.h"
#include "platform/launcher_error.h"
#include "platform/regular_file.h"
#include "platform/renames.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

void replace_whole_file(const fs::path& file, std::string_view bytes, std::string_view operation,
                        FolderFlush folder_flush) {
    replace_whole_file_in_parts(
        file, [&](const WritePart& part) { part(bytes); }, operation, folder_flush);
}

void replace_whole_file_in_parts(const fs::path& file, const std::function<void(const WritePart&)>& write,
                                 std::string_view operation, FolderFlush folder_flush) {
    const fs::path partial = partial_copy_path(file);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        try {
            // A failed write only marks the stream, so `write` still runs to its end; the check
            // after the close finds the failure.
            write([&](std::string_view part) { out.write(part.data(), static_cast<std::streamsize>(part.size())); });
        } catch (...) {
            // Closed first, as Windows does not remove an open file.
            out.close();
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw;
        }
        // Closing writes out the last buffered bytes and can itself fail, so the stream is tested
        // only afterwards.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw LauncherError(operation, file, "could not write the file");
        }
    }
    try {
        if (folder_flush == FolderFlush::with_the_file) {
            publish_file(partial, file);
        } else {
            flush_file(partial);
            rename_replacing_file(partial, file);
        }
    } catch (const LauncherError&) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
}

std::string read_whole_file(const fs::path& file, std::string_view operation, bool follow_links) {
    std::string reason;
    std::optional<std::string> bytes = read_regular_file(file, follow_links, reason);
    if (!bytes) throw LauncherError(operation, file, reason);
    return std::move(*bytes);
}
