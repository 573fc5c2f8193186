#pragma once

#include <string_view>

// Log lines go to standard output, reports of failures to standard error. Each call writes one
// whole line and flushes it, so a log piped to a file keeps every line, in order with the reports.
void log_line(std::string_view line);
void report_line(std::string_view line);

// The one form of a failure report on standard error: "quillmere-launcher: {action} failed: {reason}".
void report_failure(std::string_view action, std::string_view reason);
