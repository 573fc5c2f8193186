#include "platform/parent_console.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>

namespace {

// A windowed program started from a console gets no handles, unless the starter redirected them.
bool leads_nowhere(DWORD stream) {
    HANDLE handle = GetStdHandle(stream);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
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
