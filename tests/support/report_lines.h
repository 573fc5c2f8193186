#pragma once

#include <string>

// Whether `errors` (a capture of standard error) is exactly one failure report line, the form
// every action's report takes: "quillmere-launcher: {action} failed: ...".
inline bool is_one_report_line(const std::string& errors) {
    return errors.starts_with("quillmere-launcher: ") && errors.find('\n') == errors.size() - 1;
}

// The line the main window's status line shows for the report line `errors`: its text without
// the "quillmere-launcher: " prefix and the line end.
inline std::string shown_report(const std::string& errors) {
    const std::string prefix = "quillmere-launcher: ";
    std::string line = errors.starts_with(prefix) ? errors.substr(prefix.size()) : errors;
    if (line.ends_with('\n')) line.pop_back();
    return line;
}
