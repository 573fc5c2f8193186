/*
 * Reads the version first and returns after opening its dialog, so with both lists on their
 * sentinels only the version dialog opens; launch_quillmere never receives a sentinel.
 */
#include "shell/run_quillmere.h"

#include "install/ui/new_version_dialog.h"
#include "slots/ui/new_save_dialog.h"
#include "slots/ui/slot_buttons.h"
#include "store/names.h"
#include "store/ui/drop_down_lists.h"
#include "toolkit/program_values.h"

void run_quillmere() {
    const std::string version_name = chosen_name(widjet_winmenu_versionslist);
    if (version_name == new_version_sentinel) {
        new_version();
        return;
    }
    const std::string slot_name = chosen_name(widjet_winmenu_saveslist);
    if (slot_name == new_save_sentinel) {
        new_save();
        return;
    }
    launch_quillmere(version_name, slot_name);
}
