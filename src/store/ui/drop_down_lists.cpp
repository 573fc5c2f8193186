/*
 * Fills the main window's two drop-downs from the launcher's store and turns the text shown in one
 * back into an entry's name. fill_drop_down writes names with listed_name_text and chosen_name
 * reads them with name_of_listed_text, so a change to either conversion must keep the two
 * matching.
 */
#include "store/ui/drop_down_lists.h"

#include "store/folder_ops.h"
#include "store/names.h"
#include "store/ui/launcher_store.h"
#include "toolkit/look.h"
#include "toolkit/program_values.h"
#include "toolkit/widgets.h"

void fill_drop_down(QComboBox* drop_down, const char* sentinel, const std::vector<std::string>& names) {
    if (drop_down == nullptr) return;
    QStringList entries{sentinel};
    for (const std::string& name : names) entries << QString::fromStdString(listed_name_text(name));
    drop_down->clear();
    drop_down->addItems(entries);
    drop_down->setFont(system_font());
    // Resets the shown text, so a name picked or typed before the refill does not stay.
    drop_down->setEditText(sentinel);
}

std::string chosen_name(const QComboBox* drop_down) { return name_of_listed_text(current_text(drop_down)); }

void update_version_list() {
    // Both listings first: when one fails, neither drop-down changes.
    const StoreLayout store = launcher_store();
    const std::vector<std::string> versions = list_versions(store);
    const std::vector<std::string> saves = list_folders(store.saves());
    fill_drop_down(widjet_winmenu_versionslist, new_version_sentinel, versions);
    fill_drop_down(widjet_winmenu_saveslist, new_save_sentinel, saves);
}
