#pragma once

// The Delete and Rename buttons of the main window. Each reads its drop-down's current text,
// logs what it is about to do, does it on the worker of background_action.h, and refreshes both
// drop-downs.
void delete_version();
void delete_save();
void rename_save();
