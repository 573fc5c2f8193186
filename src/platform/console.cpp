#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// The download worker logs from its own thread; one lock keeps lines whole.
std::mutex console_mutex;

void write_line(std::FILE* stream, std::string_view line) {
    std::lock_guard lock(console_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void log_line(std::string_view line) { write_line(stdout, line); }

void report_line(std::string_view line) { write_line(stderr, line); }

void report_failure(std::string_view action, std::string_view reason) {
    report_line("quillmere-launcher: " + std::string(action) + " failed: " + std::string(reason));
}
