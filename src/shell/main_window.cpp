#include "shell/main_window.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "platform/free_heap.h"
#include "platform/path_text.h"
#include "platform/player_line.h"
#include "shell/launcher_folder_start.h"
#include "shell/main_window_size.h"
#include "shell/run_quillmere.h"
#include "slots/ui/slot_buttons.h"
#include "store/names.h"
#include "store/ui/copies_window.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/entry_buttons.h"
#include "store/ui/kept_copies.h"
#include "toolkit/close_hook.h"
#include "toolkit/first_paint.h"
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
    place_relative(panel, relative_x, 0.5, panel_width, panel_height);
    auto* inner = new QFrame(panel);
    paint(inner, "", "#000000");
    place_relative(inner, 0.5, 0.5, 0.96, 0.96);
    inner->lower();
    return panel;
}

QComboBox* new_drop_down(QWidget* panel) {
    QComboBox* drop_down = new_editable_drop_down(panel);
    drop_down->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    stack_top(drop_down, title_padding);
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

    QLabel* heading = new_label(win_menu, "Quillmere Launcher", system_font(50), "#FFFFFF", "#000000");
    describe_for_screen_readers(heading, nullptr, "Le lanceur de Quillmere : choisissez une version et une save");
    stack_top(heading);
    QFrame* version_panel = new_panel(win_menu, 0.25);
    describe_for_screen_readers(version_panel, "Panneau des versions", "Les versions installées du jeu");
    QFrame* save_panel = new_panel(win_menu, 0.75);
    describe_for_screen_readers(save_panel, "Panneau des saves", "Les saves du jeu");
    QLabel* version_title = new_label(version_panel, "Version", system_font(18), "white", "black");
    describe_for_screen_readers(version_title, nullptr, "Titre du panneau des versions");
    stack_top(version_title, title_padding);
    QLabel* save_title = new_label(save_panel, "Save", system_font(18), "white", "black");
    describe_for_screen_readers(save_title, nullptr, "Titre du panneau des saves");
    stack_top(save_title, title_padding);

    QPushButton* delete_version_button =
        new_button(version_panel, "Delete", "#ffbb00", "delete_version", delete_version);
    delete_version_button->setFont(system_font());
    // The two Delete buttons look alike beside their panels' titles; heard, they need their object.
    describe_for_screen_readers(delete_version_button, "Supprimer la version",
                                "Supprime la version choisie, sans demander confirmation");
    stack_bottom(delete_version_button, delete_version_padding, delete_version_padding);
    QPushButton* delete_save_button = new_button(save_panel, "Delete", "#ff0000", "delete_save", delete_save);
    describe_for_screen_readers(delete_save_button, "Supprimer la save",
                                "Supprime la save choisie, sans demander confirmation ; une copie reste dans backups");
    place_relative(delete_save_button, 0.25, buttons_y);
    QPushButton* rename_button = new_button(save_panel, "Rename", "#05c61b", "rename_save", rename_save);
    describe_for_screen_readers(rename_button, "Renommer la save", "Renomme la save choisie en « renamed »");
    place_relative(rename_button, 0.5, buttons_y);
    QPushButton* save_button = new_button(save_panel, "Save", "#fbff00", "save", save);
    describe_for_screen_readers(save_button, "Sauvegarder la partie",
                                "Recopie la partie du jeu dans la save d'où elle vient");
    place_relative(save_button, 0.75, buttons_y);

    widjet_winmenu_versionslist = new_drop_down(version_panel);
    widjet_winmenu_saveslist = new_drop_down(save_panel);
    describe_for_screen_readers(widjet_winmenu_versionslist, "Liste des versions", "Version choisie",
                                "Une version installée, ou « Nouvelle version » pour en installer une ; un nom peut "
                                "aussi être tapé");
    describe_for_screen_readers(widjet_winmenu_saveslist, "Liste des saves", "Save choisie",
                                "Une save, ou « Nouvelle save » pour en créer une ; un nom peut aussi être tapé");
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
    describe_for_screen_readers(run_button, "Lancer le jeu",
                                "Lance la version choisie avec la save choisie ; « Nouvelle version » ou « Nouvelle "
                                "save » ouvre la fenêtre qui en crée une");
    place_relative(run_button, 0.5, buttons_y);
    // Opening the list changes nothing: the status line, and its Annuler, stay as they are.
    auto* copies_button = new QPushButton("Copies…", win_menu);
    paint(copies_button, "#FFFFFF", "black");
    copies_button->setFont(system_font());
    press_on_enter(copies_button);
    QObject::connect(copies_button, &QPushButton::clicked, copies_button,
                     [] { run_guarded("open_copies_window", open_copies_window); });
    describe_for_screen_readers(copies_button, "Copies de sauvegarde",
                                "Ouvre la liste des copies de la save choisie et des saves supprimées, pour en "
                                "restaurer une");
    place_at_status_band_end(copies_button);
    add_undo_key(win_menu, undo_offered, press_undo);
    refuse_restores_while(started_game());
    // As the screen reads: the version panel, the save panel, Run below them, then the status band.
    set_tab_order({widjet_winmenu_versionslist, delete_version_button, widjet_winmenu_saveslist, delete_save_button,
                   rename_button, save_button, run_button, copies_button});
    // Smaller, a widget would be cut or lie over another; the size it opens at stays the one given.
    const QWidget* status_line = win_menu->findChild<QWidget*>("status_line");
    const QSize smallest = smallest_whole_size({
        .heading = heading,
        .version_title = version_title,
        .version_list = widjet_winmenu_versionslist,
        .delete_version = delete_version_button,
        .save_title = save_title,
        .save_list = widjet_winmenu_saveslist,
        .save_buttons = {delete_save_button, rename_button, save_button},
        .run = run_button,
        .status_band = status_line != nullptr ? win_menu->height() - status_line->y() : 0,
    });
    win_menu->setMinimumSize(smallest.boundedTo(win_menu->size()));
    mark_focus_in(win_menu);
    // Start-up is over once the window shows: the splash's decoded image and what building the
    // windows dropped would otherwise stay resident for the whole run.
    after_first_paint(win_menu, return_free_heap);
    win_menu->show();
}
