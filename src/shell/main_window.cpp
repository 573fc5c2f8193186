#include "shell/main_window.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "platform/path_text.h"
#include "platform/player_line.h"
#include "shell/launcher_folder_start.h"
#include "shell/run_quillmere.h"
#include "slots/ui/slot_buttons.h"
#include "store/names.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/entry_buttons.h"
#include "toolkit/close_hook.h"
#include "toolkit/focus_mark.h"
#include "toolkit/guarded.h"
#include "toolkit/keys.h"
#include "toolkit/look.h"
#include "toolkit/placement.h"
#include "toolkit/program_values.h"
#include "toolkit/shutdown.h"
#include "toolkit/status_line.h"
#include "toolkit/widgets.h"

namespace {

QLabel* new_label(QWidget* parent, const char* text, const QFont& font, std::string_view text_colour,
                  std::string_view background) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    paint(label, text_colour, background);
    return label;
}

QPushButton* new_button(QWidget* parent, const char* text, std::string_view text_colour, const char* action_name,
                        void (*action)()) {
    auto* button = new QPushButton(text, parent);
    paint(button, text_colour, "black");
    on_click(button, action_name, action);
    return button;
}

// A white frame at a relative place of the main window with a black frame inside it, so the
// panel shows as a black area with a white border.
QFrame* new_panel(QWidget* window, double relative_x) {
    auto* panel = new QFrame(window);
    paint(panel, "", "#FFFFFF");
    place_relative(panel, relative_x, 0.5, 0.4, 0.65);
    auto* inner = new QFrame(panel);
    paint(inner, "", "#000000");
    place_relative(inner, 0.5, 0.5, 0.96, 0.96);
    inner->lower();
    return panel;
}

QComboBox* new_drop_down(QWidget* panel) {
    auto* drop_down = new QComboBox(panel);
    drop_down->setEditable(true);
    drop_down->setInsertPolicy(QComboBox::NoInsert);
    drop_down->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    stack_top(drop_down, 10);
    return drop_down;
}

// What the player needs to know before the first click: a folder the launcher cannot write in,
// or an empty library and how to fill it. A first listing that failed has said its own line.
void show_start_state() {
    if (!status_line_text().isEmpty()) return;
    if (!launcher_folder_read_only_reason().empty()) {
        show_done_with_warning("Le dossier du launcher « " + shown_path(path_text(var_launcher_path), {}) + " »" +
                               " est en lecture seule : Run, Save, Delete, Rename et les installations échoueront. "
                               "Démarrez le launcher dans un dossier où vous pouvez écrire.");
        return;
    }
    if (widjet_winmenu_versionslist->count() == 1) {
        show_success("Aucune version installée. Choisissez « Nouvelle version » puis Run pour installer une version.");
    }
}

}  // namespace

void start_win_menu() {
    if (win_loading != nullptr) delete win_loading.data();

    win_menu = new_child_window();
    hook_close_button(win_menu, fermer);
    win_menu->setWindowTitle("Quillmere Launcher BETA 1");
    place_centred(win_menu, 800, 500);
    paint(win_menu, "", "#000000");

    stack_top(new_label(win_menu, "Quillmere Launcher", system_font(50), "#FFFFFF", "#000000"));
    QFrame* version_panel = new_panel(win_menu, 0.25);
    QFrame* save_panel = new_panel(win_menu, 0.75);
    stack_top(new_label(version_panel, "Version", system_font(18), "white", "black"), 10);
    stack_top(new_label(save_panel, "Save", system_font(18), "white", "black"), 10);

    QPushButton* delete_version_button =
        new_button(version_panel, "Delete", "#ffbb00", "delete_version", delete_version);
    delete_version_button->setFont(system_font());
    stack_bottom(delete_version_button, 20, 20);
    QPushButton* delete_save_button = new_button(save_panel, "Delete", "#ff0000", "delete_save", delete_save);
    place_relative(delete_save_button, 0.25, 0.9);
    QPushButton* rename_button = new_button(save_panel, "Rename", "#05c61b", "rename_save", rename_save);
    place_relative(rename_button, 0.5, 0.9);
    QPushButton* save_button = new_button(save_panel, "Save", "#fbff00", "save", save);
    place_relative(save_button, 0.75, 0.9);

    widjet_winmenu_versionslist = new_drop_down(version_panel);
    widjet_winmenu_saveslist = new_drop_down(save_panel);
    // Before the first refresh, whose failure it shows.
    create_status_line(win_menu);

    // Without "versions" or "saves" the window is still built whole: the failed listing is
    // reported, the drop-downs keep their sentinels, and the Run button is there.
    fill_drop_down(widjet_winmenu_versionslist, new_version_sentinel, {});
    fill_drop_down(widjet_winmenu_saveslist, new_save_sentinel, {});
    run_guarded("update_version_list", update_version_list);
    show_start_state();

    QPushButton* run_button = new_button(win_menu, "Run", "green", "run_quillmere", run_quillmere);
    run_button->setFont(system_font(10));
    place_relative(run_button, 0.5, 0.9);
    // As the screen reads: the version panel, the save panel, then Run below them.
    set_tab_order({widjet_winmenu_versionslist, delete_version_button, widjet_winmenu_saveslist, delete_save_button,
                   rename_button, save_button, run_button});
    mark_focus_in(win_menu);
    win_menu->show();
}
