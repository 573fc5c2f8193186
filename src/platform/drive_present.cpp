#include "platform/drive_present.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

bool drive_present(const std::filesystem::path& path) {
    const std::wstring drive = path.root_name().native();
    if (drive.size() != 2 || drive[1] != L':') return true;
    return GetDriveTypeW((drive + L"\\").c_str()) != DRIVE_NO_ROOT_DIR;
}

#else

// No drive letters here: the game data folder lies under the user's data folder.
bool drive_present(const std::filesystem::path&) { return true; }

#endif
