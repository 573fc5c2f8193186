#include "platform/parent_console.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>

namespace {

// No handle, or one of a console this process is not attached to (a windowed program started
// from a console may be handed those).
bool leads_nowhere(DWORD stream) {
    HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    const DWORD type = GetFileType(handle);
    DWORD mode = 0;
    return type == FILE_TYPE_UNKNOWN || (type == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode));
}

}  // namespace

void attach_parent_console() {
    const bool output_nowhere = leads_nowhere(STD_OUTPUT_HANDLE);
    const bool errors_nowhere = leads_nowhere(STD_ERROR_HANDLE);
    if (!output_nowhere && !errors_nowhere) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (output_nowhere) std::freopen("CONOUT$", "w", stdout);
    if (errors_nowhere) std::freopen("CONOUT$", "w", stderr);
}

#else

void attach_parent_console() {}

#endif
