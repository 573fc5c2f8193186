/*
 * Builds the single report line of a failure and sorts system error codes into failure kinds. The
 * error_code constructor takes both kind and reason from the code, the one without a kind passes
 * `other`, and both end in the constructor that calls describe() and keeps subject and reason
 * unescaped. The free functions turn errno and Windows codes into text, codes or kinds.
 */
#include "platform/launcher_error.h"

#include <cerrno>
#include <cstring>

#include "platform/ascii_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string describe(std::string_view operation, std::string_view subject, std::string_view reason) {
    // A report is one line: a name or path holding a line end (a folder named "a\nb") shows it
    // as "\x0A" instead of breaking the line.
    std::string text = printable_text(operation);
    // An empty subject drops its quotes too: `lock folder "/a": reason` becomes `lock folder:
    // reason`.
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

FailureKind failure_kind_of(const std::error_code& error) {
    if (!error) return FailureKind::other;
    if (error == std::errc::no_space_on_device || error == std::errc::file_too_large) return FailureKind::disk_full;
#ifdef EDQUOT
    // std::errc has no name for an exceeded quota, so the raw value is compared, and only in the
    // generic category, where values are errno numbers.
    if (error.category() == std::generic_category() && error.value() == EDQUOT) return FailureKind::disk_full;
#endif
    if (error == std::errc::read_only_file_system) return FailureKind::read_only;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return FailureKind::access_denied;
    }
    if (error == std::errc::no_such_file_or_directory) return FailureKind::no_such_entry;
    if (error == std::errc::file_exists || error == std::errc::directory_not_empty) return FailureKind::already_exists;
    return FailureKind::other;
}

LauncherError::LauncherError(std::string_view operation, std::string_view subject, std::string_view reason)
    : LauncherError(FailureKind::other, operation, subject, reason) {}

LauncherError::LauncherError(FailureKind kind, std::string_view operation, std::string_view subject,
                             std::string_view reason)
    : std::runtime_error(describe(operation, subject, reason)), kind_(kind), subject_(subject), reason_(reason) {}

LauncherError::LauncherError(std::string_view operation, std::string_view subject, const std::error_code& error)
    : LauncherError(failure_kind_of(error), operation, subject, error.message()) {}

// The number is passed in rather than read from errno here, so callers can save it before a
// cleanup call such as close() overwrites it.
std::string system_reason(int error_number) { return std::strerror(error_number); }

std::error_code system_error_code(int error_number) { return {error_number, std::generic_category()}; }

#ifdef _WIN32

std::string windows_reason(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call stores the address of its own buffer in `text`, hence the
    // cast; IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given for
    // them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = text != nullptr ? text : L"";
    // The system allocated the buffer, so it is freed here once copied; if the call found no text
    // the pointer is still null, which LocalFree accepts.
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
    // path_text, not path::string(): with MSVC the latter converts to the ANSI code page and throws
    // on characters it cannot hold, which would hide the real failure behind a conversion error.
    return path_text(std::filesystem::path(wide)) + " (error " + std::to_string(code) + ")";
}

FailureKind windows_failure_kind(unsigned long code) {
    switch (code) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return FailureKind::disk_full;
        case ERROR_WRITE_PROTECT:
            return FailureKind::read_only;
        case ERROR_ACCESS_DENIED:
        // A file that another process holds open or locked counts as access denied.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return FailureKind::access_denied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return FailureKind::no_such_entry;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return FailureKind::already_exists;
        default:
            return FailureKind::other;
    }
}

#endif
