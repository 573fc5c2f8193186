#include "slots/ui/slot_buttons.h"

#include "install/ui/new_version_dialog.h"
#include "slots/launch.h"
#include "slots/save_back.h"
#include "slots/ui/new_save_dialog.h"
#include "store/names.h"
#include "store/ui/launcher_store.h"
#include "toolkit/program_values.h"
#include "toolkit/sound_cue.h"
#include "toolkit/widgets.h"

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
