#include "platform/launcher_error.h"

#include <cstring>

namespace {

std::string describe(std::string_view operation, std::string_view subject, std::string_view reason) {
    std::string text(operation);
    if (!subject.empty()) {
        text += " \"";
        text += subject;
        text += '"';
    }
    text += ": ";
    text += reason;
    return text;
}

}  // namespace

LauncherError::LauncherError(std::string_view operation, std::string_view subject, std::string_view reason)
    : std::runtime_error(describe(operation, subject, reason)) {}

std::string system_reason(int error_number) { return std::strerror(error_number); }
