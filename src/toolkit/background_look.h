#pragma once

#include <functional>
#include <string>

#include "toolkit/background_action.h"

// What a window only reads from the disk to show (a list of folders and what they hold) is read
// on a thread of its own, so that the window goes on painting and answering meanwhile:
//
//     look_in_background("open_copies_window", [store, weak_window]() -> UiStep {
//         const auto rows = listed_backups(store, slot);    // on the look's thread
//         return [weak_window, rows] { ... fill the list if the window is still open ... };
//     });
//
// `look` touches no widget and changes nothing on disk, so looks may run beside one another and
// beside a button's action (background_action.h). The step it returns runs on the UI thread
// through run_guarded under `action_name`, once the look's thread has ended; a look that throws is
// reported there. The step must check that its window is still open.
void look_in_background(std::string action_name, std::function<UiStep()> look);

// Whether a look has not yet ended (its step not yet run).
bool background_look_running();

// Waits for every look to end, without running their steps: at the end of the program.
void join_background_looks();
