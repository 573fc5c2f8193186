#include "platform/log_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/console.h"
#include "platform/launcher_error.h"

namespace fs = std::filesystem;

namespace {

std::FILE* open_file = nullptr;
fs::path open_file_path;

// Binary, so the file holds the very bytes of each line on every platform.
std::FILE* open_for_appending(const fs::path& file) {
#ifdef _WIN32
    return _wfopen(file.c_str(), L"ab");
#else
    return std::fopen(file.c_str(), "ab");
#endif
}

}  // namespace

void start_log_file(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error && size > log_file_limit) {
        fs::path older = file;
        older += ".1";
        fs::rename(file, older, error);
        if (error) throw LauncherError("set the old log aside", file, error.message());
    }
    std::FILE* opened = open_for_appending(file);
    if (opened == nullptr) throw LauncherError("open log", file, system_reason(errno));
    stop_log_file();
    copy_lines_to(opened);
    open_file = opened;
    open_file_path = file;
}

void stop_log_file() {
    if (open_file == nullptr) return;
    copy_lines_to(nullptr);
    std::fclose(open_file);
    open_file = nullptr;
    open_file_path.clear();
}

fs::path log_file_path() { return open_file_path; }
