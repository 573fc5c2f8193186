#pragma once

#include <cstdio>
#include <string_view>

// Log lines go to standard output, reports of failures to standard error. Each call writes one
// whole line and flushes it, so a log piped to a file keeps every line, in order with the reports.
void log_line(std::string_view line);
void report_line(std::string_view line);

// The one form of a failure report on standard error: "quillmere-launcher: {action} failed: {reason}".
void report_failure(std::string_view action, std::string_view reason);

// From now on every log line and report is also written to `copy`, in one write per line and
// flushed; null stops that. The caller keeps `copy` open until it stops the copying.
void copy_lines_to(std::FILE* copy);
