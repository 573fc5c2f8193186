#include "store/ui/entry_buttons.h"

#include <functional>
#include <memory>

#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/path_text.h"
#include "slots/running_game.h"
#include "store/entry_actions.h"
#include "store/names.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/kept_copies.h"
#include "store/ui/launcher_store.h"
#include "toolkit/background_action.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"
#include "toolkit/widgets.h"

namespace {

// Every entry action logs what it is about to do and the entry's full path, does its file work on
// the worker, then refreshes and says what it did; a failing step throws and leaves the drop-downs
// as they were. `file_work` returns the line to show; `after`, when given, runs once it is shown.
void act_on_entry(const std::string& action_name, const std::string& label, const std::string& announcement,
                  const std::filesystem::path& entry, std::function<std::string(const StoreLayout&)> file_work,
                  std::function<void()> after = {}) {
    // Written before the name is checked: a line end in it must not make two log lines. The
    // announcement names the entry as its drop-down shows it.
    log_line(printable_text(announcement));
    log_line(printable_text(path_text(entry)));
    run_in_background(
        action_name, label,
        [store = launcher_store(), file_work = std::move(file_work), after = std::move(after)]() -> UiStep {
            const std::string done = file_work(store);
            return [done, after] {
                update_version_list();
                show_success(done);
                if (after) after();
            };
        });
}

}  // namespace

void delete_version() {
    const std::string name = chosen_name(widjet_winmenu_versionslist);
    act_on_entry("delete_version", "Delete", "la version " + listed_name_text(name) + " va etre suprr",
                 launcher_store().version(name), [name](const StoreLayout& store) {
                     refuse_version_in_play(store, save_appdata_local(), "delete version", name);
                     delete_installed_version(store, name);
                     return "Version \"" + listed_name_text(name) + "\" supprimée";
                 });
}

void delete_save() {
    const std::string name = chosen_name(widjet_winmenu_saveslist);
    // Written on the worker, read on the UI thread once the worker has been joined.
    auto kept = std::make_shared<std::filesystem::path>();
    act_on_entry(
        "delete_save", "Delete", "la save " + listed_name_text(name) + " va etre suprr", launcher_store().slot(name),
        [name, kept](const StoreLayout& store) {
            refuse_slot_in_play(store, save_appdata_local(), "delete slot", name);
            *kept = delete_save_slot(store, name);
            return "Save \"" + listed_name_text(name) + "\" supprimée (gardée dans \"backups/" +
                   listed_name_text(path_text(kept->filename())) + "\")";
        },
        [kept] { offer_undo_of(*kept); });
}

void rename_save() {
    const std::string name = chosen_name(widjet_winmenu_saveslist);
    act_on_entry("rename_save", "Rename", "la save " + listed_name_text(name) + " va etre renomé",
                 launcher_store().slot(name), [name, game_data = save_appdata_local()](const StoreLayout& store) {
                     rename_save_slot(store, name, game_data);
                     return "Save \"" + listed_name_text(name) + "\" renommée en \"" + renamed_slot_name + "\"";
                 });
}
