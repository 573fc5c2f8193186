#include "slots/ui/slot_buttons.h"

#include "slots/launch.h"
#include "slots/save_back.h"
#include "store/ui/launcher_store.h"
#include "toolkit/sound_cue.h"

void launch_quillmere(const std::string& version_name, const std::string& slot_name) {
    launch_slot(launcher_store(), save_appdata_local(), version_name, slot_name);
    play_sound_cue("start.wav");
}

void save() { save_back(launcher_store(), save_appdata_local()); }
