/*
 * Turns the two list selections into one action: a sentinel entry in either list opens the
 * matching creation dialog and ends there. The version list is tested first, so with both
 * sentinels selected only new_version runs.
 */
#include "slots/slot_buttons.h"

#include "install/new_version_dialog.h"
#include "shell/main_window.h"
#include "shell/program_values.h"
#include "shell/sound_cue.h"
#include "slots/launch.h"
#include "slots/new_save_dialog.h"
#include "slots/save_back.h"

void run_quillmere() {
    const std::string version_name = current_text(widjet_winmenu_versionslist);
    if (version_name == new_version_sentinel) {
        new_version();
        return;
    }
    const std::string slot_name = current_text(widjet_winmenu_saveslist);
    if (slot_name == new_save_sentinel) {
        new_save();
        return;
    }
    launch_slot(launcher_store(), save_appdata_local(), version_name, slot_name);
    play_sound_cue("start.wav");
}

void save() { save_back(launcher_store(), save_appdata_local()); }
