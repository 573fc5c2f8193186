#include "platform/launcher_error.h"

#include <cstring>

#include "platform/ascii_text.h"

namespace {

std::string describe(std::string_view operation, std::string_view subject, std::string_view reason) {
    // A report is one line: a name or path holding a line end (a folder named "a\nb") shows it
    // as "\x0A" instead of breaking the line.
    std::string text = printable_text(operation);
    if (!subject.empty()) {
        text += " \"";
        text += printable_text(subject);
        text += '"';
    }
    text += ": ";
    text += printable_text(reason);
    return text;
}

}  // namespace

LauncherError::LauncherError(std::string_view operation, std::string_view subject, std::string_view reason)
    : std::runtime_error(describe(operation, subject, reason)) {}

std::string system_reason(int error_number) { return std::strerror(error_number); }
