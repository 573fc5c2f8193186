/*
 * Each handler reads the selected name, logs it with its full path, runs the store action and then
 * refreshes the lists. Logging comes first, so the log names the target even if the action throws,
 * in which case the refresh is skipped.
 */
#include "store/entry_buttons.h"

#include "platform/console.h"
#include "platform/path_text.h"
#include "shell/main_window.h"
#include "shell/program_values.h"
#include "store/entry_actions.h"

void delete_version() {
    const std::string name = current_text(widjet_winmenu_versionslist);
    log_line("la version " + name + " va etre suprr");
    log_line(path_text(launcher_store().version(name)));
    delete_installed_version(launcher_store(), name);
    update_version_list();
}

void delete_save() {
    const std::string name = current_text(widjet_winmenu_saveslist);
    log_line("la save " + name + " va etre suprr");
    log_line(path_text(launcher_store().slot(name)));
    // Moves the slot into "backups", whereas delete_version removes its folder outright.
    delete_save_slot(launcher_store(), name);
    update_version_list();
}

void rename_save() {
    const std::string name = current_text(widjet_winmenu_saveslist);
    log_line("la save " + name + " va etre renomé");
    log_line(path_text(launcher_store().slot(name)));
    rename_save_slot(launcher_store(), name);
    update_version_list();
}
