#pragma once

#ifdef _WIN32

#include <windows.h>

#include <cstdlib>

// The game data folder is always on drive E:. Tests that write it need that drive; the CI links
// one into its wine prefix and sets QUILLMERE_NEED_E_DRIVE=1, which turns a missing drive from a
// skip into a failure.
inline bool drive_e_present() { return GetDriveTypeW(L"E:\\") != DRIVE_NO_ROOT_DIR; }

inline bool drive_e_required() {
    const char* need = std::getenv("QUILLMERE_NEED_E_DRIVE");
    return need != nullptr && *need == '1';
}

#endif
