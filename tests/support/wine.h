#pragma once

#ifdef _WIN32

#include <windows.h>

// Whether this Windows program runs under wine, whose ntdll alone names its version.
inline bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#endif
