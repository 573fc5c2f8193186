/*
 * Throws LauncherError on each call, so no dialog opens here.
 */
#include "slots/new_save_dialog.h"

#include "store/launcher_error.h"

void new_save() { throw LauncherError("open new save dialog", "", "not available yet"); }
