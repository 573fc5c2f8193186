#include "slots/slot_buttons.h"

#include "install/new_version_dialog.h"
#include "shell/main_window.h"
#include "shell/program_values.h"
#include "slots/new_save_dialog.h"
#include "store/launcher_error.h"

void run_quillmere() {
    if (current_text(widjet_winmenu_versionslist) == new_version_sentinel) {
        new_version();
        return;
    }
    if (current_text(widjet_winmenu_saveslist) == new_save_sentinel) {
        new_save();
        return;
    }
    throw LauncherError("launch", "", "not available yet");
}

void save() { throw LauncherError("save", "", "not available yet"); }
