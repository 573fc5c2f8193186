#pragma once

#include <string>

// Whether `errors` (a capture of standard error) is exactly one failure report line, the form
// every action's report takes: "quillmere-launcher: {action} failed: ...".
inline bool is_one_report_line(const std::string& errors) {
    return errors.starts_with("quillmere-launcher: ") && errors.find('\n') == errors.size() - 1;
}
