#include "platform/launcher_error.h"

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

#ifdef _WIN32

std::string windows_reason(unsigned long code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = text != nullptr ? text : L"";
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
    // path_text, not path::string(): with MSVC the latter converts to the ANSI code page and throws
    // on characters it cannot hold, which would hide the real failure behind a conversion error.
    return path_text(std::filesystem::path(wide)) + " (error " + std::to_string(code) + ")";
}

#endif
