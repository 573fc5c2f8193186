/*
 * Writes at given offsets into a newly created file through one stdio stream. A write is a seek
 * followed by fwrite, so two threads must not write through one object at the same time. Call
 * close to learn whether the last buffered bytes went out; the destructor drops that result.
 */
#include "platform/positional_output.h"

#include <cerrno>

#include "platform/launcher_error.h"
#include "platform/plain_file.h"

namespace {

bool seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

PositionalOutput::PositionalOutput(const std::filesystem::path& file) : path_(file), file_(create_plain_file(file)) {
    if (file_ == nullptr) throw LauncherError("write", path_, system_error_code(errno));
}

PositionalOutput::~PositionalOutput() {
    if (file_ != nullptr) std::fclose(file_);
}

void PositionalOutput::write_at(std::uint64_t offset, const char* data, std::size_t length) {
    if (file_ == nullptr || !seek_to(file_, offset) || std::fwrite(data, 1, length, file_) != length) {
        throw LauncherError("write", path_, system_error_code(errno));
    }
}

void PositionalOutput::flush() {
    if (file_ == nullptr || std::fflush(file_) != 0) throw LauncherError("write", path_, system_error_code(errno));
}

void PositionalOutput::close() {
    if (file_ == nullptr) return;
    std::FILE* file = file_;
    // Cleared before fclose, after which the stream is unusable even on failure, so the destructor
    // does not close it again.
    file_ = nullptr;
    if (std::fclose(file) != 0) throw LauncherError("write", path_, system_error_code(errno));
}
