/*
 * Fills the target by a clone or by a copying loop and sums its size and CRC either way, so one
 * comparison at the end judges both. A false result can come after the target was created and
 * partly filled, so a caller must go by the result, not by the file's existence.
 */
#include "install/reused_copy.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "archive/member_output.h"
#include "platform/crc32.h"
#include "platform/creation_mask.h"
#include "platform/file_clone.h"
#include "platform/launcher_error.h"
#include "platform/plain_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t copy_buffer_size = 256 * 1024;

// The CRC-32 of what `file` holds from where it stands, and how many bytes that is; empty on a
// failed read.
struct Summed {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool read = true;
};

std::FILE* open_to_read(const std::filesystem::path& file) {
#ifdef _WIN32
    return _wfopen(file.c_str(), L"rb");
#else
    return std::fopen(file.c_str(), "rb");
#endif
}

}  // namespace

bool copy_reused_file(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t size,
                      std::uint32_t crc, unsigned mode, const std::atomic<bool>& cancel) {
    std::error_code error;
    // symlink_status does not follow links, so a link is refused even when it points to a regular
    // file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(from, error)) || error) return false;
    const File input(open_to_read(from));
    if (!input) return false;
    const unsigned creation_mask = file_creation_mask();
    const unsigned mode_bits = mode != 0 ? file_mode(mode, creation_mask) : 0666u;
    const File output(create_plain_file(to, mode_bits));
    if (!output) throw LauncherError("write", to, system_error_code(errno));
#ifndef _WIN32
    // The creation mask strips bits from a new file's mode, so the mode is set again only when it
    // holds masked bits: 0775 under mask 022 would lose 020, while 0755 loses nothing.
    if (mode != 0 && (mode_bits & creation_mask) != 0 && ::fchmod(fileno(output.get()), mode_bits) != 0) {
        throw LauncherError("set permissions", to, system_error_code(errno));
    }
#endif

    std::vector<char> buffer(copy_buffer_size);
    Summed summed;
    if (clone_file(input.get(), output.get())) {
        // The clone shares the blocks: what it holds is read back from it.
        const File clone(open_to_read(to));
        if (!clone) return false;
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), clone.get())) > 0;) {
            if (cancel.load()) return false;
            summed.size += got;
            summed.crc = add_to_crc32(summed.crc, buffer.data(), got);
        }
        // fread returns 0 both at the end and on an error; ferror tells them apart.
        summed.read = std::ferror(clone.get()) == 0;
    } else {
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), input.get())) > 0;) {
            if (cancel.load()) return false;
            if (std::fwrite(buffer.data(), 1, got, output.get()) != got) {
                throw LauncherError("write", to, system_error_code(errno));
            }
            summed.size += got;
            summed.crc = add_to_crc32(summed.crc, buffer.data(), got);
            // More bytes than recorded can no longer match, so a source that has grown is not
            // copied to its end.
            if (summed.size > size) break;
        }
        summed.read = std::ferror(input.get()) == 0;
    }
    // Buffered bytes may be written out only here. FileCloser drops the result of fclose, so a
    // failure left until then would go unseen.
    if (std::fflush(output.get()) != 0) throw LauncherError("write", to, system_error_code(errno));
    return summed.read && summed.size == size && summed.crc == crc;
}
