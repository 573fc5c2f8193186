/*
 * Writes each line, flushed, to standard output or standard error and to an optional second
 * stream, all under one mutex.
 */
#include "platform/console.h"

#include <mutex>
#include <string>

namespace {

// The download worker logs from its own thread; one lock keeps lines whole.
std::mutex console_mutex;
// Read and changed only while console_mutex is held.
std::FILE* line_copy = nullptr;

void write_whole(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void write_line(std::FILE* stream, std::string_view line) {
    std::string text(line);
    text += '\n';
    std::lock_guard lock(console_mutex);
    write_whole(stream, text);
    if (line_copy != nullptr) write_whole(line_copy, text);
}

}  // namespace

void log_line(std::string_view line) { write_line(stdout, line); }

void report_line(std::string_view line) { write_line(stderr, line); }

void report_failure(std::string_view action, std::string_view reason) {
    report_line("quillmere-launcher: " + std::string(action) + " failed: " + std::string(reason));
}

void copy_lines_to(std::FILE* copy) {
    // Taking the lock waits for a line in progress, so after the return no write still uses the
    // previous stream and its owner may close it.
    std::lock_guard lock(console_mutex);
    line_copy = copy;
}
