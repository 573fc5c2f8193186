/*
 * Shows a window listing the backups of the slot chosen in the main drop-down, then the deleted
 * slots, and lets the player restore or pin one. Opening it builds the widgets and starts a
 * listing in the background; the listing hands back a step that fills the rows, and pinning or
 * restoring starts another. The window's state is shared with the button handlers, while
 * background work holds it weakly and carries a listing number, so a late result finds out that it
 * is no longer wanted. Rows refer to their folders by index, so both are cleared and refilled
 * together.
 */
#include "store/ui/copies_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/player_line.h"
#include "store/backup_list.h"
#include "store/backups.h"
#include "store/names.h"
#include "store/ui/drop_down_lists.h"
#include "store/ui/kept_copies.h"
#include "store/ui/launcher_store.h"
#include "toolkit/background_look.h"
#include "toolkit/focus_mark.h"
#include "toolkit/guarded.h"
#include "toolkit/keys.h"
#include "toolkit/look.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"
#include "toolkit/widgets.h"

namespace {

constexpr int window_width = 640;
constexpr int window_height = 420;
constexpr int folder_role = Qt::UserRole;  // the row's index in CopiesWindow::folders; none on a heading
constexpr int pinned_role = Qt::UserRole + 1;

// The QPointers turn null once Qt destroys the widgets, which this struct can outlive. `rows` is a
// plain pointer that dies with `list`, so `list` must be tested before `rows` is used.
struct CopiesWindow {
    QPointer<QWidget> win_copies;
    QPointer<QListView> list;
    QStandardItemModel* rows = nullptr;  // the list's, which owns it
    QPointer<QLabel> room;
    QPointer<QPushButton> pin_button;
    std::string slot;  // the slot whose copies it lists; empty: the deleted slots only
    // The folders of the rows, by index: a name that is not text would not come back from a QString.
    std::vector<std::filesystem::path> folders;
    std::uint64_t listings = 0;  // started for this window; only the last one's rows are shown
};

// Replaced each time the window is opened; it keeps the struct alive beside the handlers that also
// hold it.
std::shared_ptr<CopiesWindow> open_window;

const char* made_by(BackupKind kind) {
    switch (kind) {
        case BackupKind::run:
            return "partie non sauvegardée, avant Run";
        case BackupKind::save:
            return "avant Save";
        case BackupKind::deleted:
            return "save supprimée";
        case BackupKind::restored:
            return "avant restauration";
    }
    return "";
}

std::string files_text(std::uint64_t files) { return files == 1 ? "1 fichier" : std::to_string(files) + " fichiers"; }

// A pinned copy made before a Save reads: the time, "avant Save", "12 fichiers" and the size, "la
// Save a changé 1 fichier", "gardée", with a dash between the parts. Only a deleted slot's row
// names its slot, since the other rows all belong to the slot in the title.
std::string row_text(const ListedBackup& row) {
    std::string text = row.made_at + " — " + made_by(row.backup.kind);
    if (row.backup.kind == BackupKind::deleted) text += " « " + listed_name_text(row.backup.slot) + " »";
    text += " — " + files_text(row.files) + ", " + shown_size(row.bytes);
    if (row.backup.kind == BackupKind::save) text += " — la Save a changé " + files_text(row.changed);
    if (row.backup.pinned) text += " — gardée";
    return text;
}

// A list view over items, as the widget list that is left out of the program's Qt for Windows.
QStandardItem* add_row(QStandardItemModel* rows, const QString& text) {
    auto* item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setData(text, Qt::AccessibleTextRole);
    // The model owns the item from here on; the returned pointer holds until the row is removed.
    rows->appendRow(item);
    return item;
}

QStandardItem* add_heading(QStandardItemModel* rows, const QString& text) {
    QStandardItem* item = add_row(rows, text);
    // Without flags the heading can be neither selected nor made current by the player. It also
    // carries no folder_role, which is how show_pin_state and chosen_folder tell it from a copy.
    item->setFlags(Qt::NoItemFlags);
    return item;
}

const QStandardItem* current_item(const CopiesWindow& window) {
    if (window.list == nullptr || window.rows == nullptr) return nullptr;
    // With no current row the index is invalid and itemFromIndex gives null, so callers have one
    // case to test.
    return window.rows->itemFromIndex(window.list->currentIndex());
}

void show_pin_state(const CopiesWindow& window) {
    if (window.list == nullptr || window.pin_button == nullptr) return;
    const QStandardItem* item = current_item(window);
    const bool pinned = item != nullptr && item->data(pinned_role).toBool();
    window.pin_button->setText(pinned ? "Ne plus garder" : "Garder");
    window.pin_button->setEnabled(item != nullptr && item->data(folder_role).isValid());
}

// The folder of the chosen row; empty when none (or a heading) is chosen.
std::filesystem::path chosen_folder(const CopiesWindow& window) {
    const QStandardItem* item = current_item(window);
    if (item == nullptr) return {};
    const QVariant index = item->data(folder_role);
    // A role that was not set reads as an invalid QVariant, so a heading ends here; the size test
    // keeps the index within `folders`.
    if (!index.isValid() || index.toULongLong() >= window.folders.size()) return {};
    return window.folders[index.toULongLong()];
}

// The copies as listed_backups found them, and the room backups/ takes.
struct CopiesListing {
    std::vector<ListedBackup> rows;
    std::uint64_t room = 0;
};

std::function<void()> listing_hook;

// Shows `listing` in the window, keeping the chosen row where it still is.
void show_listing(CopiesWindow& window, const CopiesListing& listing) {
    // Must be read before the rows and folders are cleared, since it is found through both.
    const std::filesystem::path chosen = chosen_folder(window);
    window.rows->removeRows(0, window.rows->rowCount());
    window.folders.clear();
    bool deleted_heading = false;
    // Relies on the slot's own copies coming before the deleted slots: a deleted slot in front
    // means this slot has no copies. Rows of run, save, deleted get only the "Saves supprimées"
    // heading; rows of deleted, deleted get this one first and then that one.
    if (listing.rows.empty() || listing.rows.front().backup.kind == BackupKind::deleted) {
        add_heading(window.rows,
                    window.slot.empty()
                        ? "Aucune save choisie"
                        : "Aucune copie de la save « " + QString::fromStdString(listed_name_text(window.slot)) + " »");
    }
    for (const ListedBackup& row : listing.rows) {
        if (row.backup.kind == BackupKind::deleted && !deleted_heading) {
            add_heading(window.rows, "Saves supprimées");
            deleted_heading = true;
        }
        const QString text = QString::fromStdString(row_text(row));
        QStandardItem* item = add_row(window.rows, text);
        // The index into `folders` is not the row number, because headings take rows too: after
        // two copies and a heading, the first deleted slot is row 3 but folder 2. It is taken
        // before push_back, so it is the place the folder is about to get.
        item->setData(static_cast<qulonglong>(window.folders.size()), folder_role);
        window.folders.push_back(row.backup.folder);
        item->setData(row.backup.pinned, pinned_role);
        // Comes after both roles are set: a change of the current row calls show_pin_state at
        // once, which reads them.
        if (row.backup.folder == chosen) window.list->setCurrentIndex(item->index());
    }
    // On the first listing, or when the chosen copy is gone, the first row that is not a heading
    // is chosen. With headings alone nothing is.
    if (current_item(window) == nullptr) {
        for (int row = 0; row < window.rows->rowCount(); ++row) {
            if (window.rows->item(row)->flags() & Qt::ItemIsEnabled) {
                window.list->setCurrentIndex(window.rows->index(row, 0));
                break;
            }
        }
    }
    if (window.room != nullptr) {
        window.room->setText(QString::fromStdString("backups/ occupe " + shown_size(listing.room)));
    }
    // Needed besides the currentChanged connection: when the list holds only headings no row
    // becomes current, and the button must still be disabled.
    show_pin_state(window);
}

// The listing numbered `listing_number` of the window, run on the look's thread: the step that
// shows what it found, if the window is still open and no later listing started.
UiStep list_copies(const std::weak_ptr<CopiesWindow>& weak, std::uint64_t listing_number, const StoreLayout& store,
                   const std::string& slot) {
    // Called only inside the returned steps, not while the copies are being read, so the widgets
    // and the listing count are left alone until a step runs. It gives null when the struct is
    // gone, when the widgets are destroyed or when a newer listing has started.
    const auto still_open = [weak, listing_number]() -> std::shared_ptr<CopiesWindow> {
        std::shared_ptr<CopiesWindow> open = weak.lock();
        if (open == nullptr || open->list == nullptr || open->listings != listing_number) return nullptr;
        return open;
    };
    try {
        // Both calls read the disk here, before the step exists, so that the step itself only has
        // to fill in rows. If either fails, neither result is shown.
        CopiesListing listing{.rows = listed_backups(store, slot), .room = backups_room(store)};
        return [still_open, listing = std::move(listing)] {
            if (const std::shared_ptr<CopiesWindow> open = still_open()) show_listing(*open, listing);
        };
    } catch (const LauncherError&) {
        // The window says it has no list; the status line says why, as for any failure.
        return [still_open, failure = std::current_exception()] {
            if (const std::shared_ptr<CopiesWindow> open = still_open()) {
                open->rows->removeRows(0, open->rows->rowCount());
                open->folders.clear();
                add_heading(open->rows, "Les copies n'ont pas pu être lues");
                show_pin_state(*open);
            }
            // Thrown again even when the window is closed or a later listing has started, so the
            // failure is still reported; only the rows are left alone then.
            std::rethrow_exception(failure);
        };
    }
}

// Lists the copies anew, off the UI thread: a backups/ of many large copies takes a while to
// size. The rows shown stay until the new ones come; a listing that a later one overtook is
// dropped.
void refill(const std::shared_ptr<CopiesWindow>& window) {
    // Each call makes the earlier listings stale: if pinning starts listing 2 while listing 1 is
    // still reading, the step of listing 1 finds the count at 2 and shows nothing.
    const std::uint64_t listing_number = ++window->listings;
    // The store, slot and hook are copied now, so the background work does not read the window
    // while the UI thread may change it. The weak pointer keeps a slow listing from holding a
    // closed window's state.
    look_in_background("open_copies_window", [weak = std::weak_ptr<CopiesWindow>(window), listing_number,
                                              store = launcher_store(), slot = window->slot, hook = listing_hook] {
        if (hook) hook();
        return list_copies(weak, listing_number, store, slot);
    });
}

void restore_chosen(const std::shared_ptr<CopiesWindow>& window) {
    const std::filesystem::path folder = chosen_folder(*window);
    if (folder.empty()) {
        show_nothing_done("Rien n'a été restauré : choisissez une copie dans la liste");
        return;
    }
    // The list is filled anew afterwards because a restore keeps what it replaces as a further
    // copy.
    restore_kept_copy(folder, [weak = std::weak_ptr<CopiesWindow>(window)] {
        if (const std::shared_ptr<CopiesWindow> open = weak.lock()) refill(open);
    });
}

void pin_chosen(const std::shared_ptr<CopiesWindow>& window) {
    const std::filesystem::path folder = chosen_folder(*window);
    if (folder.empty()) return;
    // The button is a toggle, and the row's stored state says which way it goes. A folder was
    // found, so there is a current item to ask.
    const bool pinned = !current_item(*window)->data(pinned_role).toBool();
    // If this throws, neither the success message nor the refill below happens.
    pin_backup(launcher_store(), folder, pinned);
    show_success((pinned ? "Copie gardée : elle ne sera jamais retirée de backups/ (\""
                         : "Copie plus gardée : elle pourra être retirée de backups/ (\"") +
                 listed_name_text(path_text(folder)) + "\")");
    // The row's text, its pinned_role and the button's label change only when the new listing is
    // shown.
    refill(window);
}

QPushButton* new_window_button(QWidget* parent, const char* text, std::string_view colour) {
    auto* button = new QPushButton(text, parent);
    button->setFont(system_font());
    paint(button, colour, "black");
    return button;
}

}  // namespace

// Opening again replaces the window instead of raising the old one, so the new one follows the
// present choice in the drop-down. deleteLater leaves the old widgets to the event loop, and their
// handlers go with them.
void open_copies_window() {
    if (open_window != nullptr && open_window->win_copies != nullptr) open_window->win_copies->deleteLater();
    auto window = std::make_shared<CopiesWindow>();
    open_window = window;
    const std::string chosen = chosen_name(widjet_winmenu_saveslist);
    // The slot is fixed here for the life of the window. The entry for a new save stands for no
    // slot, so it becomes an empty name and only deleted slots are to be listed.
    window->slot = chosen == new_save_sentinel ? std::string() : chosen;

    QWidget* win_copies = new_fixed_window("Copies de sauvegarde", window_width, window_height);
    window->win_copies = win_copies;
    paint(win_copies, "", "#000000");
    // A black area with a white border, as the main window's panels.
    auto* frame = new QFrame(win_copies);
    paint(frame, "", "#FFFFFF");
    frame->setGeometry(10, 10, window_width - 20, window_height - 20);
    auto* inner = new QFrame(frame);
    paint(inner, "", "#000000");
    // Set in by 3 pixels on each side, which leaves the white frame showing as the border: the
    // frame is 620 by 400, the black area 614 by 394.
    inner->setGeometry(3, 3, frame->width() - 6, frame->height() - 6);
    auto* layout = new QVBoxLayout(inner);

    auto* title = new QLabel(
        window->slot.empty() ? QString("Saves supprimées")
                             : "Copies de la save « " + QString::fromStdString(listed_name_text(window->slot)) + " »",
        inner);
    title->setFont(system_font(18));
    paint(title, "white", "black");
    describe_for_screen_readers(title, nullptr, "Titre de la fenêtre des copies de sauvegarde");
    layout->addWidget(title);

    window->list = new QListView(inner);
    // setModel does not take ownership, so the list is given as parent to have the model destroyed
    // with it.
    window->rows = new QStandardItemModel(window->list);
    window->list->setModel(window->rows);
    window->list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    window->list->setFont(system_font());
    paint(window->list, "white", "black");
    describe_for_screen_readers(window->list, "Liste des copies de sauvegarde",
                                "Les copies de la save choisie, les plus récentes d'abord, puis les saves supprimées");
    layout->addWidget(window->list, 1);

    window->room = new QLabel(inner);
    window->room->setFont(system_font());
    paint(window->room, "white", "black");
    describe_for_screen_readers(window->room, nullptr, "La place que prend le dossier backups");
    layout->addWidget(window->room);

    auto* buttons = new QHBoxLayout();
    QPushButton* restore_button = new_window_button(inner, "Restaurer", "#05c61b");
    describe_for_screen_readers(restore_button, "Restaurer la copie choisie",
                                "Remet la copie choisie comme save ; ce qu'elle remplace est gardé dans backups");
    window->pin_button = new_window_button(inner, "Garder", "#fbff00");
    describe_for_screen_readers(window->pin_button, nullptr,
                                "Garde la copie choisie pour toujours : elle ne sera jamais retirée de backups");
    QPushButton* close_button = new_window_button(inner, "Fermer", "#ffffff");
    describe_for_screen_readers(close_button, "Fermer la fenêtre des copies", "Ferme cette fenêtre");
    buttons->addWidget(restore_button);
    buttons->addWidget(window->pin_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    // The handlers hold the struct strongly, yet no cycle keeps it alive: its QPointers own
    // nothing, and the handlers end with their buttons.
    on_click(restore_button, "restore", [window] { restore_chosen(window); });
    on_click(window->pin_button, "pin_backup", [window] { pin_chosen(window); });
    QObject::connect(close_button, &QPushButton::clicked, win_copies, &QWidget::close);
    // Must come after setModel, which gives the view a new selection model. With win_copies as
    // context the connection ends when the window is destroyed.
    QObject::connect(window->list->selectionModel(), &QItemSelectionModel::currentChanged, win_copies,
                     [window] { show_pin_state(*window); });
    add_dialog_keys(win_copies, restore_button);
    set_tab_order({window->list, restore_button, window->pin_button, close_button});

    // Stands in the list until the first listing replaces it. It is a heading, so a click on
    // "Restaurer" meanwhile finds no folder and only says that nothing was done.
    add_heading(window->rows, "Recherche des copies…");
    refill(window);
    window->list->setFocus();
    mark_focus_in(win_copies);
    win_copies->show();
}

// Takes effect for listings started after the call, since refill copies the hook when it starts
// one. It runs on the look's thread before the copies are read; an empty function turns it off.
void set_copies_listing_hook(std::function<void()> hook) { listing_hook = std::move(hook); }
