/*
 * Builds the dialog that asks for a slot name and whether to import the current play, then creates
 * the slot in the background. The window's handlers share one NewSaveDialog state, which the
 * checkbox updates and Ok reads. Ok copies the inputs out before the work starts, and the step
 * returned by the worker refreshes the list, reports success and closes the window.
 */
#include "slots/ui/new_save_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "slots/new_slot.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/launcher_store.h"
#include "toolkit/background_action.h"
#include "toolkit/focus_mark.h"
#include "toolkit/guarded.h"
#include "toolkit/keys.h"
#include "toolkit/look.h"
#include "toolkit/placement.h"
#include "toolkit/program_values.h"
#include "toolkit/sound_cue.h"
#include "toolkit/status_line.h"
#include "toolkit/widgets.h"

namespace {

// What one open dialog owns; several may be open at once, each Ok acting on its own.
struct NewSaveDialog {
    // QPointer turns null when Qt destroys the widget, so code that runs late can test it instead
    // of following a dangling pointer. It does not own the widget.
    QPointer<QWidget> win_newsave;
    QPointer<QLineEdit> entry_win_newversion_nameversion;
    // Follows the checkbox, and also gives it its first state.
    bool var_toggle = false;
};

// Takes the name and the choice by value before the worker starts, so typing during the copy
// changes neither the slot nor the message. For "partie1" with the box ticked, the line shown is:
// Save "partie1" créée avec la save actuelle.
void newing_save(const std::shared_ptr<NewSaveDialog>& dialog) {
    if (dialog->win_newsave == nullptr || dialog->entry_win_newversion_nameversion == nullptr) return;
    const std::string name = dialog->entry_win_newversion_nameversion->text().toStdString();
    const bool import_current_save = dialog->var_toggle;
    // Weak: the worker holds no widget, and the dialog may be gone when the copy ends.
    run_in_background(
        "newing_save", "Nouvel save",
        [store = launcher_store(), game_data = save_appdata_local(), name, import_current_save,
         weak_dialog = std::weak_ptr<NewSaveDialog>(dialog)]() -> UiStep {
            // If this throws, the closing step below is never returned, so it neither announces
            // success nor closes the window.
            create_save_slot(store, game_data, name, import_current_save);
            return [weak_dialog, name, import_current_save] {
                update_version_list();
                show_success("Save \"" + name + "\" créée" + (import_current_save ? " avec la save actuelle" : ""));
                // The slot exists and has been announced by now, so a dialog that is already gone
                // just ends the step.
                const std::shared_ptr<NewSaveDialog> open_dialog = weak_dialog.lock();
                if (open_dialog == nullptr || open_dialog->win_newsave == nullptr) return;
                // Later, not now: a click of the window's own Ok button may be under way.
                open_dialog->win_newsave->hide();
                open_dialog->win_newsave->deleteLater();
            };
        });
}

}  // namespace

void new_save() {
    auto dialog = std::make_shared<NewSaveDialog>();
    QWidget* window = new_fixed_window("Nouvel save", 400, 250);
    dialog->win_newsave = window;

    auto* title = new QLabel("Creation d'une sauvegarde", window);
    title->setFont(system_font(20));
    describe_for_screen_readers(title, nullptr, "Titre de la fenêtre de création d'une save");
    stack_top(title);
    auto* name_label = new QLabel("Nom de la save", window);
    describe_for_screen_readers(name_label, nullptr, "Titre du champ du nom");
    stack_top(name_label);
    dialog->entry_win_newversion_nameversion = new_text_field(window, "nom de la save", QFont());
    describe_for_screen_readers(dialog->entry_win_newversion_nameversion, "Nom de la nouvelle save",
                                "Le nom de la save à créer");
    stack_top(dialog->entry_win_newversion_nameversion);
    auto* import_box = new QCheckBox("importer la save actuelle", window);
    // Set before the connection below is made, so this call does not reach the handler.
    import_box->setChecked(dialog->var_toggle);
    describe_for_screen_readers(import_box, nullptr,
                                "Cochée, la nouvelle save reçoit une copie de la partie actuelle du jeu");
    // The handler's shared pointer keeps the state alive after new_save returns. Having the window
    // as context drops the connection when the window dies, and since the state holds only
    // QPointers, the two do not keep each other alive.
    QObject::connect(import_box, &QCheckBox::toggled, window, [dialog](bool checked) { dialog->var_toggle = checked; });
    stack_top(import_box);

    auto* ok_button = new QPushButton("Ok", window);
    describe_for_screen_readers(ok_button, "Créer la save", "Crée la save sous le nom donné");
    on_click(ok_button, "newing_save", [dialog] { newing_save(dialog); });
    stack_bottom(ok_button);
    add_dialog_keys(window, ok_button);
    // Typing goes to the pre-filled name, whose selected text it replaces.
    dialog->entry_win_newversion_nameversion->setFocus();
    mark_focus_in(window);
    window->show();
    play_sound_cue("new.wav");
}
