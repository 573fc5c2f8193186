/*
 * Builds a fixed-size window from top to bottom, then connects a button whose handler reads the
 * two fields, checks them, closes the window and starts the installation. The widgets are children
 * of a frame that is itself a child of the window, so deleting the window frees them too.
 * new_version() returns with the window still open, and the handler therefore reaches it through
 * guarded pointers. Each call makes a window of its own.
 */
#include "install/ui/new_version_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "install/ui/download_window.h"
#include "store/names.h"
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

// The release tags the endpoint serves, newest first; the first is shown when a dialog opens.
const QStringList preset_tags{"v2.14", "v2.12", "v2.003", "v2.0", "201811TEST07", "DEMO20170309"};

void stack_label(QWidget* frame, const char* text, int point_size, const char* description) {
    auto* label = new QLabel(text, frame);
    label->setFont(system_font(point_size));
    paint(label, "white", "black");
    describe_for_screen_readers(label, nullptr, description);
    stack_top(label);
}

}  // namespace

void new_version() {
    QWidget* win_newversion = new_fixed_window("New version", 400, 250);

    auto* frame = new QFrame(win_newversion);
    paint(frame, "", "#000000");
    place_relative(frame, 0.5, 0.5, 0.96, 0.96);

    stack_label(frame, "New version", 20, "Titre de la fenêtre d'installation d'une version");
    stack_label(frame, "Name of new version", 10, "Titre du champ du nom");
    QLineEdit* entry_win_newversion_nameversion = new_text_field(frame, "Name of new version", system_font());
    // The object name lets other code find the field with findChild, so it has to stay the same
    // even if the variable is renamed.
    entry_win_newversion_nameversion->setObjectName("entry_win_newversion_nameversion");
    describe_for_screen_readers(entry_win_newversion_nameversion, "Nom de la nouvelle version",
                                "Le nom sous lequel la version sera installée");
    stack_top(entry_win_newversion_nameversion);
    stack_label(frame, "Version", 10, "Titre de la liste des versions à télécharger");
    QComboBox* combobox_win_newversion_versionchoice = new_editable_drop_down(frame);
    combobox_win_newversion_versionchoice->setObjectName("combobox_win_newversion_versionchoice");
    combobox_win_newversion_versionchoice->addItems(preset_tags);
    // Index 0 is "v2.14", the head of preset_tags: reordering that list changes the default.
    combobox_win_newversion_versionchoice->setCurrentIndex(0);
    combobox_win_newversion_versionchoice->setFont(system_font());
    describe_for_screen_readers(combobox_win_newversion_versionchoice, "Liste des versions à télécharger",
                                "Version à télécharger", "Une version proposée, ou le nom d'une autre version publiée");
    stack_top(combobox_win_newversion_versionchoice);

    auto* install_button = new QPushButton("Install", frame);
    install_button->setFont(system_font(5));
    paint(install_button, "black", "#ffbb00");
    describe_for_screen_readers(install_button, "Installer la version",
                                "Télécharge la version choisie et l'installe sous le nom donné");
    stack_bottom(install_button, 10);

    // A QPointer turns null when its widget is destroyed, where a captured raw pointer would
    // dangle.
    QPointer<QWidget> dialog = win_newversion;
    QPointer<QLineEdit> name_field = entry_win_newversion_nameversion;
    QPointer<QComboBox> tag_field = combobox_win_newversion_versionchoice;
    on_click(install_button, "install", [dialog, name_field, tag_field] {
        if (!dialog || !name_field || !tag_field) return;
        const std::string name = name_field->text().toStdString();
        // The drop-down is editable, so this is the text typed or picked and need not be one of
        // the presets.
        const std::string tag = tag_field->currentText().toStdString();
        // Both checks come before the dialog is hidden: a refusal leaves the handler by exception,
        // and the window keeps what was typed.
        require_installable_version_name(name);
        require_release_tag(tag);
        // The click is still being delivered to a child of the dialog: let the loop delete it.
        dialog->hide();
        dialog->deleteLater();
        // Works from the copied strings, not the fields. An exception here skips the success
        // message and leaves the dialog closed.
        start_win_download(name, tag);
        show_success("Installation de \"" + name + "\" (" + tag + ") commencée");
    });

    add_dialog_keys(win_newversion, install_button);
    // Typing goes to the pre-filled name, whose selected text it replaces.
    entry_win_newversion_nameversion->setFocus();
    mark_focus_in(win_newversion);
    win_newversion->show();
    play_sound_cue("new.wav");
}
