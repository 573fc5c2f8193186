#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/path_text.h"
#include "slot_fixture.h"
#include "slots/ui/slot_buttons.h"
#include "store/backups.h"
#include "store/game_data_folder.h"
#include "store/marker.h"
#include "store/ui/copies_window.h"
#include "store/ui/drop_down_lists.h"
#include "support/background_actions.h"
#include "support/copy_gate.h"
#include "support/drive_e.h"
#include "support/open_launcher.h"
#include "support/runtime_folder.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"
#include "support/windows.h"
#include "tester_game_data.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// "Annuler" and the "Copies de sauvegarde" window, driven through the real main window in a temp
// launcher folder. The game data folder lies in a temp wine prefix, or on Windows on drive E: for
// the login "tester". No game is started: Save works on what the test writes there.
class CopiesWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<SlotFixture> fixture_;
    fs::path game_data_;
    fs::path made_user_folder_;
    fs::path release_;  // a game installed as "Waiting" runs until this file exists

    QWidget* save_panel() const { return widjet_winmenu_saveslist->parentWidget(); }

    void click_and_finish(QAbstractButton* button) {
        QVERIFY(button != nullptr);
        button->click();
        QVERIFY(finish_background_action());
    }

    QAbstractButton* undo_button() const {
        QAbstractButton* button = find_button(win_menu, "Annuler");
        return button != nullptr && button->isVisible() ? button : nullptr;
    }

    // Slot A as the player left it, then a Save of play that changed file0 and made a new file.
    // Returns the slot before the Save.
    Files save_over_slot_a() {
        fixture_->make_slot(
            "A", {{"file0", "before"}, {"quillmere.ini", "ini"}, {marker_file_name, fixture_->marker_of("A")}});
        const Files before = folder_files(fixture_->store.slot("A"));
        SlotFixture::fill(game_data_, {{"file0", "after"},
                                       {"quillmere.ini", "ini"},
                                       {"level 2/map", "made by the game"},
                                       {marker_file_name, fixture_->marker_of("A")}});
        click_and_finish(find_button(save_panel(), "Save"));
        return before;
    }

    // Opens the copies window for `slot` through the main window's button.
    QWidget* open_copies_of(const char* slot) {
        widjet_winmenu_saveslist->setEditText(slot);
        find_button(win_menu, "Copies…")->click();
        // The list is read off the UI thread.
        if (!finish_background_action()) return nullptr;
        const QList<QWidget*> windows = open_windows("Copies de sauvegarde");
        return windows.size() == 1 ? windows.front() : nullptr;
    }

    // Holds the next listing of the copies window where it starts, until released.
    static std::shared_ptr<CopyGate> hold_the_next_listing() {
        auto gate = std::make_shared<CopyGate>(0);
        set_copies_listing_hook([gate] { gate->pass(); });
        return gate;
    }

    static QStandardItemModel* rows_of(QListView* list) { return qobject_cast<QStandardItemModel*>(list->model()); }
    static QStandardItem* current_row(QListView* list) { return rows_of(list)->itemFromIndex(list->currentIndex()); }
    static void choose(QListView* list, QStandardItem* row) { list->setCurrentIndex(row->index()); }

    static QStandardItem* row_with(QListView* list, const QString& part) {
        QStandardItemModel* rows = rows_of(list);
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->item(row)->text().contains(part) && (rows->item(row)->flags() & Qt::ItemIsSelectable))
                return rows->item(row);
        }
        return nullptr;
    }

  private slots:
    void initTestCase() { ensure_runtime_folder(); }

    void init() {
        fixture_ = std::make_unique<SlotFixture>();
        release_ = fixture_->temp / "release";
        const TesterGameData tester = tester_game_data(fixture_->temp.path());
        if (!tester.failure.empty()) QFAIL(tester.failure.c_str());
        if (!tester.skip.empty()) QSKIP(tester.skip.c_str());
        game_data_ = tester.folder;
        made_user_folder_ = tester.made;
        open_launcher(fixture_->store.launcher_folder, "tester");
        QVERIFY(win_menu != nullptr && widjet_winmenu_saveslist != nullptr);
    }

    void cleanup() {
        // A game still running would refuse the next test's actions.
        write_file(release_, "");
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game of this test still runs", 60000);
        close_launcher();
        fixture_.reset();
        const fs::path made = std::exchange(made_user_folder_, fs::path());
        std::error_code ignored;
        if (!made.empty()) fs::remove_all(made, ignored);
    }

    void delete_then_annuler_brings_the_slot_back_byte_for_byte_data() {
        QTest::addColumn<bool>("by_keys");
        QTest::newRow("the Annuler button") << false;
        QTest::newRow("Ctrl+Z in the save drop-down") << true;
    }

    void delete_then_annuler_brings_the_slot_back_byte_for_byte() {
        QFETCH(bool, by_keys);
        fixture_->make_slot("A", {{"file0", std::string("play\0\xff", 6)},
                                  {"sub/deep/x", "x"},
                                  {marker_file_name, fixture_->marker_of("A")}});
        const Files slot = folder_files(fixture_->store.slot("A"));
        update_version_list();
        QVERIFY(undo_button() == nullptr);

        widjet_winmenu_saveslist->setEditText("A");
        click_and_finish(find_button(save_panel(), "Delete"));
        QVERIFY(!fs::exists(fixture_->store.slot("A")));
        QVERIFY2(undo_button() != nullptr, qPrintable("no Annuler after Delete: " + status_line_text()));

        if (by_keys) {
            QVERIFY(activate(win_menu));
            widjet_winmenu_saveslist->lineEdit()->setFocus();
            QTest::keyClick(widjet_winmenu_saveslist->lineEdit(), Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(finish_background_action());
        } else {
            click_and_finish(undo_button());
        }
        QCOMPARE(folder_files(fixture_->store.slot("A")), slot);
        QVERIFY2(status_line_text().startsWith("Save \"A\" restaurée depuis \"backups/"),
                 qPrintable(status_line_text()));
        QVERIFY2(widjet_winmenu_saveslist->findText("A") >= 0, "the slot back is not listed");
        // Nothing was replaced: there is nothing to undo in turn, and the offer is gone.
        QVERIFY(undo_button() == nullptr);
    }

    void annuler_lasts_until_the_next_action() {
        save_over_slot_a();
        QVERIFY(undo_button() != nullptr);
        widjet_winmenu_saveslist->setEditText("no such slot");
        click_and_finish(find_button(save_panel(), "Rename"));
        QVERIFY(undo_button() == nullptr);
        // Ctrl+Z then is the text field's own undo again, and restores nothing.
        const Files slot = folder_files(fixture_->store.slot("A"));
        QVERIFY(activate(win_menu));
        QTest::keyClick(widjet_winmenu_saveslist->lineEdit(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!background_action_running());
        QCOMPARE(folder_files(fixture_->store.slot("A")), slot);
    }

    // From the keyboard alone: the list has the keys when the window opens, Enter restores the row
    // chosen with the arrows.
    void save_then_restaurer_avant_save_gives_the_slot_as_before_and_the_restore_can_be_undone() {
        const Files before = save_over_slot_a();
        const Files after = folder_files(fixture_->store.slot("A"));
        QVERIFY(before != after);

        QWidget* window = open_copies_of("A");
        QVERIFY(window != nullptr);
        QVERIFY2(undo_button() != nullptr, "opening the list took the Annuler of the Save away");
        auto* list = window->findChild<QListView*>();
        QVERIFY(list != nullptr);
        for (int row = 0; row < rows_of(list)->rowCount(); ++row) {
            QVERIFY2(!rows_of(list)->item(row)->data(Qt::AccessibleTextRole).toString().isEmpty(), "a row has no name");
        }
        QStandardItem* saved = row_with(list, "avant Save");
        QVERIFY2(saved != nullptr, "no row \"avant Save\"");
        QVERIFY2(saved->text().contains("1 fichier, ") && saved->text().contains("la Save a changé 2 fichiers"),
                 qPrintable(saved->text()));
        QVERIFY(activate(window));
        QCOMPARE(QApplication::focusWidget(), list);
        QCOMPARE(current_row(list), saved);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(finish_background_action());
        QCOMPARE(folder_files(fixture_->store.slot("A")), before);

        // What the restore replaced is kept, listed, and Annuler puts it back.
        QVERIFY2(row_with(list, "avant restauration") != nullptr, "the restore's own copy is not listed");
        QVERIFY(undo_button() != nullptr);
        click_and_finish(undo_button());
        QCOMPARE(folder_files(fixture_->store.slot("A")), after);
    }

    void a_restore_from_before_a_rename_gives_the_current_name() {
        save_over_slot_a();
        widjet_winmenu_saveslist->setEditText("A");
        click_and_finish(find_button(save_panel(), "Rename"));
        QVERIFY(fs::exists(fixture_->store.slot("renamed")));

        QWidget* window = open_copies_of("renamed");
        QVERIFY(window != nullptr);
        auto* list = window->findChild<QListView*>();
        QStandardItem* saved = row_with(list, "avant Save");
        QVERIFY2(saved != nullptr, "the copies of A did not follow it to its new name");
        choose(list, saved);
        click_and_finish(find_button(window, "Restaurer"));
        QVERIFY2(!fs::exists(fixture_->store.slot("A")), "the old name came back");
        QCOMPARE(read_marker_name(fixture_->store.slot("renamed")), std::string("renamed"));
        QCOMPARE(read_file(fixture_->store.slot("renamed") / "file0"), std::string("before"));
    }

    // As Save is: the slot may be the one the game plays, and writes as it goes.
    void a_restore_is_refused_while_the_game_runs_with_nothing_touched() {
        fixture_->install_version("Waiting", wait_for_file_script(release_));
        const Files before = save_over_slot_a();
        widjet_winmenu_versionslist->setEditText("Waiting");
        widjet_winmenu_saveslist->setEditText("A");
        click_and_finish(find_button(win_menu, "Run"));
        QVERIFY(started_game().running());
        // Without its record (one that could not be written), this launcher's own handle refuses.
        fs::remove(fixture_->store.running_game_record());
        const TreeSnapshot saves_before = snapshot_tree(fixture_->store.saves());

        QWidget* window = open_copies_of("A");
        QVERIFY(window != nullptr);
        auto* list = window->findChild<QListView*>();
        choose(list, row_with(list, "avant Save"));
        click_and_finish(find_button(window, "Restaurer"));
        QCOMPARE(status_line_text(),
                 QString("Restauration impossible. Quillmere tourne encore : quittez le jeu avant de restaurer une "
                         "copie."));
        QCOMPARE(snapshot_tree(fixture_->store.saves()), saves_before);

        write_file(release_, "");
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end once released", 60000);
        click_and_finish(find_button(window, "Restaurer"));
        QCOMPARE(folder_files(fixture_->store.slot("A")), before);
    }

    // The list and the sizes are read off the UI thread: while that runs the window is open and
    // says so, and one closed meanwhile is left closed when the listing ends.
    void the_list_is_read_while_the_windows_go_on_answering() {
        save_over_slot_a();
        widjet_winmenu_saveslist->setEditText("A");
        std::shared_ptr<CopyGate> held = hold_the_next_listing();
        find_button(win_menu, "Copies…")->click();
        QTRY_VERIFY_WITH_TIMEOUT(held->held(), 60000);
        QList<QWidget*> windows = open_windows("Copies de sauvegarde");
        QCOMPARE(windows.size(), 1);
        auto* list = windows.front()->findChild<QListView*>();
        QCOMPARE(rows_of(list)->rowCount(), 1);
        QCOMPARE(rows_of(list)->item(0)->text(), QString("Recherche des copies…"));
        QVERIFY(background_look_running());
        held->release();
        QVERIFY(finish_background_action());
        QVERIFY2(row_with(list, "avant Save") != nullptr, "the held listing never came");

        held = hold_the_next_listing();
        find_button(win_menu, "Copies…")->click();
        QTRY_VERIFY_WITH_TIMEOUT(held->held(), 60000);
        for (QWidget* open : open_windows("Copies de sauvegarde")) open->close();
        held->release();
        QVERIFY(finish_background_action());
        QVERIFY(open_windows("Copies de sauvegarde").isEmpty());
        set_copies_listing_hook({});

        // A record that cannot be read: the window says so, and the status line why.
        fs::remove(fixture_->store.backups() / "copies.txt");
        fs::create_directory(fixture_->store.backups() / "copies.txt");
        QWidget* window = open_copies_of("A");
        QVERIFY(window != nullptr);
        list = window->findChild<QListView*>();
        QCOMPARE(rows_of(list)->rowCount(), 1);
        QCOMPARE(rows_of(list)->item(0)->text(), QString("Les copies n'ont pas pu être lues"));
        QVERIFY2(status_line_text().startsWith("Copies de sauvegarde non lues."), qPrintable(status_line_text()));
    }

    void garder_pins_a_copy_for_good_and_the_window_says_the_room_taken() {
        save_over_slot_a();
        QWidget* window = open_copies_of("A");
        QVERIFY(window != nullptr);
        auto* list = window->findChild<QListView*>();
        choose(list, row_with(list, "avant Save"));
        click_and_finish(find_button(window, "Garder"));
        QVERIFY2(row_with(list, "avant Save")->text().endsWith(" — gardée"), qPrintable(current_row(list)->text()));
        QVERIFY(find_button(window, "Ne plus garder") != nullptr);
        QVERIFY(recorded_backups(fixture_->store).front().pinned);
        bool room_said = false;
        for (const QLabel* label : window->findChildren<QLabel*>())
            room_said |= label->text().startsWith("backups/ occupe ");
        QVERIFY(room_said);

        // Listed again after a restart, the pin is still there.
        close_launcher();
        open_launcher(fixture_->store.launcher_folder, "tester");
        window = open_copies_of("A");
        QVERIFY(window != nullptr);
        QVERIFY(row_with(window->findChild<QListView*>(), "gardée") != nullptr);
    }
};

QTEST_MAIN(CopiesWindowTest)
#include "copies_window_test.moc"
