/*
 * Defines new_version, which throws LauncherError whenever it is called.
 */
#include "install/new_version_dialog.h"

#include "store/launcher_error.h"

void new_version() { throw LauncherError("open new version dialog", "", "not available yet"); }
