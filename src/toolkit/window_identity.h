#pragma once

#include <QIcon>

// What the desktop knows the launcher's windows by, so a dock shows them under the menu entry's
// icon: the windows' class "quillmere-launcher" (the program's name, which the desktop entry
// names as its StartupWMClass), the desktop entry's id, and the icon every window carries.

// The id of the desktop entry, "invalid.quillmere.launcher" (its file name without ".desktop").
inline constexpr const char* desktop_entry_id = "invalid.quillmere.launcher";

// The program's name: the class of its windows.
inline constexpr const char* window_class = "quillmere-launcher";

// Gives every window of the program its class, its desktop entry and its icon. Call once the
// application exists and before the first window is made.
void set_window_identity();

// The menu icon's art at each size the build drew it (16 to 256 pixels), built into the program.
QIcon launcher_icon();
