#include "store/ui/entry_buttons.h"

#include <functional>

#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/path_text.h"
#include "slots/running_game.h"
#include "store/entry_actions.h"
#include "store/names.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/launcher_store.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"
#include "toolkit/widgets.h"

namespace {

// Every entry action logs what it is about to do and the entry's full path, does its file work,
// refreshes, and says what it did; a failing step throws and leaves the drop-downs as they were.
void act_on_entry(const std::string& announcement, const std::filesystem::path& entry,
                  const std::function<void(const StoreLayout&)>& file_work, const std::function<std::string()>& done) {
    // Written before the name is checked: a line end in it must not make two log lines. The
    // announcement names the entry as its drop-down shows it.
    log_line(printable_text(announcement));
    log_line(printable_text(path_text(entry)));
    file_work(launcher_store());
    update_version_list();
    show_success(done());
}

}  // namespace

void delete_version() {
    const std::string name = chosen_name(widjet_winmenu_versionslist);
    act_on_entry(
        "la version " + listed_name_text(name) + " va etre suprr", launcher_store().version(name),
        [&](const StoreLayout& store) {
            refuse_version_in_play(store, save_appdata_local(), "delete version", name);
            delete_installed_version(store, name);
        },
        [&] { return "Version \"" + listed_name_text(name) + "\" supprimée"; });
}

void delete_save() {
    const std::string name = chosen_name(widjet_winmenu_saveslist);
    std::filesystem::path kept;
    act_on_entry(
        "la save " + listed_name_text(name) + " va etre suprr", launcher_store().slot(name),
        [&](const StoreLayout& store) {
            refuse_slot_in_play(store, save_appdata_local(), "delete slot", name);
            kept = delete_save_slot(store, name);
        },
        [&] {
            return "Save \"" + listed_name_text(name) + "\" supprimée (gardée dans \"backups/" +
                   listed_name_text(path_text(kept.filename())) + "\")";
        });
}

void rename_save() {
    const std::string name = chosen_name(widjet_winmenu_saveslist);
    act_on_entry(
        "la save " + listed_name_text(name) + " va etre renomé", launcher_store().slot(name),
        [&](const StoreLayout& store) { rename_save_slot(store, name, save_appdata_local()); },
        [&] { return "Save \"" + listed_name_text(name) + "\" renommée en \"" + renamed_slot_name + "\""; });
}
