#include <zlib.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/file_stamp.h"
#include "platform/log_file.h"
#include "platform/path_text.h"
#include "shell/main_window.h"
#include "slot_fixture.h"
#include "slots/ui/slot_buttons.h"
#include "store/game_data_folder.h"
#include "store/marker.h"
#include "store/ui/drop_down_lists.h"
#include "store/version_record.h"
#include "support/background_actions.h"
#include "support/captured_output.h"
#include "support/drive_e.h"
#include "support/open_launcher.h"
#include "support/player_lines.h"
#include "support/report_lines.h"
#include "support/runtime_folder.h"
#include "support/temp_folder.h"
#include "support/test_installations.h"
#include "support/tree_snapshot.h"
#include "support/windows.h"
#include "tester_game_data.h"
#include "toolkit/look.h"
#include "toolkit/program_values.h"
#include "toolkit/status_line.h"
#include "toolkit/widgets.h"
#include "toolkit/wrapped_line_label.h"

namespace fs = std::filesystem;

namespace {

// Finds a child by its exact text, since these widgets are looked up by what the player reads.
// Gives the first match, or null when no child has that text.
template <class Widget>
Widget* child_with_text(QWidget* window, const QString& text) {
    for (Widget* widget : window->findChildren<Widget*>()) {
        if (widget->text() == text) return widget;
    }
    return nullptr;
}

// The length is passed along, so a NUL inside a name does not cut it short: "a\0b" stays three
// characters.
QString text_of(const std::string& name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

// A record of version folder `version` as an installation of release "t" would write it, of the
// files `paths` as they stand now.
void record_version(const StoreLayout& store, const std::string& version, const std::vector<std::string>& paths) {
    VersionRecord record;
    record.tag = "t";
    for (const std::string& path : paths) {
        const fs::path file = store.version(version) / path;
        const std::string bytes = read_file(file);
        std::error_code error;
        const std::optional<FileStamp> stamp = file_stamp(file, error);
        record.members.push_back(
            {.path = path,
             .size = bytes.size(),
             .crc32 = static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()))),
             .mode = 0100644,
             .local_header_offset = 0,
             .packed_size = bytes.size(),
             .method = 0,
             .modified_ns = stamp ? static_cast<std::int64_t>(stamp->modified.count()) : 0});
    }
    write_version_record(version_record_path(store, version), record);
}

// Names across every action that takes one. `fine`: a name that comes back from a marker as it
// was written; the others Run and Save refuse, New save refuses, and Delete and Rename refuse
// while nothing of that name exists. `fine_as_version`: a name Install takes, since a version name
// never goes into a marker.
struct NameRow {
    const char* label;
    std::string name;
    bool fine;
    bool fine_as_version;
};

// The NUL row gives its length, as the literal alone would end at "a". "a%%b" is the row where the
// two flags differ: no good for a slot, fine for a version.
const NameRow name_rows[] = {
    {"trailing blank", "Save 1 ", false, false},
    {"leading tab", "\tSave", false, false},
    {"line end and a section", "victim\n[x]", false, false},
    {"NUL", std::string("a\0b", 3), false, false},
    {"DEL", "a\x7f", false, false},
    {"double percent", "a%%b", false, true},
    {"inner blanks", "Save 1 of 3", true, true},
    {"accents", "sauv\xC3\xA9 \xC3\xA0 No\xC3\xABl", true, true},
};

// Whether a folder of that name can exist on this system: a NUL never can, and Windows also
// refuses control characters and drops a trailing blank.
bool can_be_a_folder_name(const std::string& name) {
    if (name.find('\0') != std::string::npos) return false;
#ifdef _WIN32
    // Read as unsigned, because the bytes of accented letters are 0x80 and above; as signed values
    // they would be negative and pass for control characters.
    for (unsigned char c : name) {
        if (c < 0x20) return false;
    }
    if (!name.empty() && name.back() == ' ') return false;
#endif
    return true;
}

// What one click did: its standard error and the entries it changed.
struct Click {
    std::string errors;
    std::string log;
    // Empty when nothing under the temp folder changed, which is what a refusal must show.
    std::vector<std::string> changes;
};

}  // namespace

// The Run and Save buttons and the "Nouvel save" dialog, driven through the real main window in
// a temp launcher folder, with a stand-in for the game. The game data folder lies in a temp wine
// prefix, or on Windows on drive E: for the login "tester".
class SlotWindowsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<SlotFixture> fixture_;
    fs::path game_data_;
    fs::path game_ran_;
    fs::path release_;  // a game installed as "Waiting" runs until this file exists (two minutes at most)
    // The outermost folder on E: of those this test made for "tester", removed again.
    fs::path made_user_folder_;

    void press(const char* text) {
        QAbstractButton* button = find_button(win_menu, text);
        QVERIFY2(button != nullptr, text);
        button->click();
        finish_background_action();
    }

    // Typing the text works whether or not the list has such an entry, so a test can also choose
    // names that do not exist.
    void choose(const char* version, const char* slot) {
        widjet_winmenu_versionslist->setEditText(version);
        widjet_winmenu_saveslist->setEditText(slot);
    }

    // Null both when no such window is open and when there are several, so a leftover dialog from
    // an earlier step makes the test fail.
    QWidget* only_save_dialog() {
        const QList<QWidget*> dialogs = open_windows("Nouvel save");
        return dialogs.size() == 1 ? dialogs.front() : nullptr;
    }

    Click click(QAbstractButton* button) {
        const TreeSnapshot before = snapshot_tree(fixture_->temp.path());
        Click clicked;
        {
            const CapturedOutput errors(2);
            const CapturedOutput log(1);
            button->click();
            finish_background_action();
            clicked.errors = errors.text();
            clicked.log = log.text_without_toolkit_lines();
        }
        clicked.changes = tree_changes(before, snapshot_tree(fixture_->temp.path()));
        return clicked;
    }

    // A refusal: one report line that names the name's check, and nothing touched.
    static bool refused(const Click& clicked, const char* check) {
        // Three things must hold together: a single report line, the name of the expected check in
        // it, and no changed entry. A different error or a half-done action therefore does not
        // count as a refusal.
        return is_one_report_line(clicked.errors) && clicked.errors.find(check) != std::string::npos &&
               clicked.changes.empty();
    }

    // The text shown when a check fails: which name, which action, what was reported and what
    // changed. Without it a failure in the loop over the names would not tell its row.
    static std::string seen(const NameRow& row, const char* action, const Click& clicked) {
        return std::string(action) + " with " + row.label + ": " + clicked.errors + changes_text(clicked.changes);
    }

  private slots:
    // Qt calls this once before the first test, while init() and cleanup() run around each one.
    void initTestCase() { ensure_runtime_folder(); }

    void init() {
        fixture_ = std::make_unique<SlotFixture>();
        release_ = fixture_->temp / "release";
        const char* assets = std::getenv("QUILLMERE_ASSET_DIR");
        QVERIFY2(assets != nullptr, "QUILLMERE_ASSET_DIR is not set");
        for (const char* cue : {"new.wav", "start.wav"}) {
            QVERIFY2(fs::is_regular_file(fs::path(assets) / cue), cue);
            fs::copy_file(fs::path(assets) / cue, fixture_->store.asset(cue));
        }
        const TesterGameData tester = tester_game_data(fixture_->temp.path());
        if (!tester.failure.empty()) QFAIL(tester.failure.c_str());
        if (!tester.skip.empty()) QSKIP(tester.skip.c_str());
        game_data_ = tester.folder;
        made_user_folder_ = tester.made;
        game_ran_ = fixture_->temp / "game ran";
        fixture_->install_version("Waiting", wait_for_file_script(release_));
        // The fake game marks that it ran, then plays: it changes the save in the game data folder.
        fixture_->install_version(
            "V", write_file_script(game_ran_, "yes") + "\n" + write_file_script(game_data_ / "file0", "new play"));
        open_launcher(fixture_->store.launcher_folder, "tester");
        QVERIFY(win_menu != nullptr && widjet_winmenu_saveslist != nullptr);
    }

    void cleanup() {
        // A game still running would refuse the next test's Run.
        write_file(release_, "");
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game of this test still runs", 60000);
        close_launcher();
        fixture_.reset();
        const fs::path made = std::exchange(made_user_folder_, fs::path());
        if (made.empty()) return;
        // Wine may hold a file of a game that has just ended for a moment longer: removed once it lets go.
        std::error_code error;
        const bool removed = QTest::qWaitFor(
            [&] {
                fs::remove_all(made, error);
                return !error;
            },
            60000);
        QVERIFY2(removed, (path_text(made) + ": " + error.message()).c_str());
    }

    void new_save_dialog_is_built_as_described_and_starts_nothing() {
        SlotFixture::fill(game_data_, {{"file0", "current"}});
        choose("V", "Nouvelle save");
        // The handle may still name the game of an earlier test, so "nothing started" is checked
        // as "unchanged" and not as "empty".
        const fs::path game_before = started_game().program();
        press("Run");

        QWidget* dialog = only_save_dialog();
        QVERIFY2(dialog != nullptr, "no single \"Nouvel save\" window");
        QCOMPARE(dialog->size(), QSize(400, 250));
        // Half of 400 and half of 250 are taken off the middle of the screen, which centres the
        // window.
        QCOMPARE(dialog->pos(), QPoint(screen_width / 2 - 200, screen_height / 2 - 125));
        // Equal limits mean that the player cannot resize the dialog.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QCOMPARE(dialog->parentWidget(), root.data());

        QLabel* title = child_with_text<QLabel>(dialog, "Creation d'une sauvegarde");
        QVERIFY(title != nullptr);
        QCOMPARE(title->font(), system_font(20));
        QLabel* name_label = child_with_text<QLabel>(dialog, "Nom de la save");
        QVERIFY(name_label != nullptr);
        QCOMPARE(name_label->font(), QApplication::font(name_label));
        const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
        QCOMPARE(fields.size(), 1);
        QCOMPARE(fields.front()->text(), QString("nom de la save"));
        QCheckBox* import_box = child_with_text<QCheckBox>(dialog, "importer la save actuelle");
        QVERIFY(import_box != nullptr);
        QVERIFY(!import_box->isChecked());
        QVERIFY(find_button(dialog, "Ok") != nullptr);
        // Stacked from the top in order, the Ok button at the bottom.
        QVERIFY(title->y() < name_label->y() && name_label->y() < fields.front()->y());
        QVERIFY(fields.front()->y() < import_box->y());
        QVERIFY(import_box->y() < find_button(dialog, "Ok")->y());

        // A Run starts the game before its click returns.
        QVERIFY2(started_game().program() == game_before, "Run with \"Nouvelle save\" started the game");
        // Opening the dialog must not touch the play that is there; importing it is left to the Ok
        // button.
        QCOMPARE(folder_files(game_data_), (std::map<std::string, std::string>{{"file0", "current"}}));
    }

    // The pre-filled name is selected and has the keys when the dialog opens: what the player
    // types replaces it, and Enter creates the slot of that name.
    void a_name_typed_into_a_new_dialog_replaces_the_pre_filled_one() {
        choose("V", "Nouvelle save");
        press("Run");
        QPointer<QWidget> dialog = only_save_dialog();
        QVERIFY(dialog != nullptr);
        QVERIFY(activate(dialog));
        auto* field = dialog->findChild<QLineEdit*>();
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->selectedText(), QString("nom de la save"));
        QTest::keyClicks(field, "Partie 1");
        QCOMPARE(field->text(), QString("Partie 1"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY2(dialog.isNull(), "Enter did not close the dialog");
        QVERIFY(fs::is_regular_file(fixture_->store.slot("Partie 1") / marker_file_name));
        QVERIFY(!fs::exists(fixture_->store.slot("nom de la save")));
    }

    void each_ok_acts_on_its_own_dialog_and_a_failure_keeps_it_open() {
        choose("V", "Nouvelle save");
        press("Run");
        press("Run");
        QList<QWidget*> dialogs = open_windows("Nouvel save");
        QCOMPARE(dialogs.size(), 2);
        QPointer<QWidget> first = dialogs[0];
        QPointer<QWidget> second = dialogs[1];
        second->findChild<QLineEdit*>()->setText("B");

        find_button(first, "Ok")->click();
        QTRY_VERIFY2(first.isNull(), "the first dialog was not closed");
        QVERIFY(second != nullptr && second->isVisible());
        QCOMPARE(folder_files(fixture_->store.slot("nom de la save")),
                 (std::map<std::string, std::string>{{marker_file_name, fixture_->marker_of("nom de la save")}}));
        QVERIFY(widjet_winmenu_saveslist->findText("nom de la save") >= 0);
        QCOMPARE(widjet_winmenu_saveslist->currentText(), QString("Nouvelle save"));
        QVERIFY(!fs::exists(fixture_->store.slot("B")));

        // The same name again fails: the dialog stays open with its field as it was.
        second->findChild<QLineEdit*>()->setText("nom de la save");
        find_button(second, "Ok")->click();
        QVERIFY(finish_background_action());
        QVERIFY(second != nullptr && second->isVisible());
        QCOMPARE(second->findChild<QLineEdit*>()->text(), QString("nom de la save"));
        second->findChild<QLineEdit*>()->setText("B");
        find_button(second, "Ok")->click();
        QTRY_VERIFY2(second.isNull(), "the second dialog was not closed");
        QVERIFY(fs::is_regular_file(fixture_->store.slot("B") / marker_file_name));
    }

    void the_whole_road_create_launch_play_save() {
        SlotFixture::fill(game_data_, {{"file0", "old play"}, {"quillmere.ini", "volume=3"}});

        choose("V", "Nouvelle save");
        press("Run");
        QWidget* dialog = only_save_dialog();
        QVERIFY(dialog != nullptr);
        dialog->findChild<QLineEdit*>()->setText("A");
        dialog->findChild<QCheckBox*>()->setChecked(true);
        find_button(dialog, "Ok")->click();
        QTRY_VERIFY2(open_windows("Nouvel save").isEmpty(), "the dialog was not closed");
        const fs::path slot = fixture_->store.slot("A");
        QCOMPARE(
            folder_files(slot),
            (std::map<std::string, std::string>{
                {"file0", "old play"}, {"quillmere.ini", "volume=3"}, {marker_file_name, fixture_->marker_of("A")}}));

        choose("V", "A");
        press("Run");
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_data_ / "file0") && read_file(game_data_ / "file0") == "new play",
                                 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end", 60000);

        press("Save");
        QCOMPARE(read_file(slot / "file0"), std::string("new play"));
        QCOMPARE(read_marker_name(slot), std::string("A"));
        QCOMPARE(read_file(slot / "quillmere.ini"), std::string("volume=3"));
    }

    // A double click on Run would have the second Run replace the save files under the running game;
    // a Save could take a save file the game is half-way through writing.
    void while_the_game_runs_run_and_save_are_refused_with_nothing_touched() {
        fixture_->make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
        choose("Waiting", "A");
        press("Run");
        QVERIFY(started_game().running());
        SlotFixture::fill(game_data_, {{"file0", "mid-game play"}});  // the game saves as it goes

        const std::string game = path_text(fixture_->store.version("Waiting") / "QUILLMERE.exe");
        const std::string refusal = "failed: launch \"" + game +
                                    "\": the game started by this launcher is still running; quit the game first\n";
        const Click run = click(find_button(win_menu, "Run"));
        QCOMPARE(run.errors, "quillmere-launcher: run_quillmere " + refusal);
        QCOMPARE(QString::fromStdString(run.log), QString());
        QCOMPARE(run.changes, std::vector<std::string>());
        const Click saved = click(find_button(widjet_winmenu_saveslist->parentWidget(), "Save"));
        QVERIFY2(is_one_report_line(saved.errors) &&
                     saved.errors.find("save \"" + game +
                                       "\": the game started by this launcher is still running; "
                                       "quit the game first") != std::string::npos,
                 saved.errors.c_str());
        QCOMPARE(saved.log, std::string());
        QCOMPARE(saved.changes, std::vector<std::string>());
        // Without its record (one that could not be written), this launcher's own handle refuses.
        fs::remove(fixture_->store.running_game_record());
        const Click unrecorded = click(find_button(widjet_winmenu_saveslist->parentWidget(), "Save"));
        QVERIFY2(is_one_report_line(unrecorded.errors) && unrecorded.errors.find("still running") != std::string::npos,
                 unrecorded.errors.c_str());
        QCOMPARE(read_file(fixture_->store.slot("A") / "file0"), std::string("A play"));

        write_file(release_, "");
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end once released", 60000);
        const Click saved_after = click(find_button(widjet_winmenu_saveslist->parentWidget(), "Save"));
        QVERIFY2(saved_after.errors.empty(), saved_after.errors.c_str());
        QCOMPARE(read_file(fixture_->store.slot("A") / "file0"), std::string("mid-game play"));
        fixture_->make_slot("B", {{"file0", "B play"}, {marker_file_name, marker_text("B")}});
        choose("Waiting", "B");
        press("Run");
        QCOMPARE(read_file(game_data_ / "file0"), std::string("B play"));
    }

    void names_that_could_not_come_back_from_a_marker_are_refused_by_every_action() {
        TestInstallations installations(
            InstallSettings{.release_base = "https://127.0.0.1:9/none/none", .download = {}});
        const fs::path game_data = game_data_;
        for (const NameRow& row : name_rows) {
            const bool on_disk = can_be_a_folder_name(row.name);

            choose("V", "Nouvelle save");
            press("Run");
            QPointer<QWidget> dialog = only_save_dialog();
            QVERIFY(dialog != nullptr);
            dialog->findChild<QLineEdit*>()->setText(text_of(row.name));
            const Click created = click(find_button(dialog, "Ok"));
            if (row.fine) {
                QVERIFY2(created.errors.empty() && fs::is_directory(fixture_->store.slot(row.name)),
                         seen(row, "New save", created).c_str());
                QTRY_VERIFY(dialog.isNull());
                QCOMPARE(read_marker_name(fixture_->store.slot(row.name)), row.name);
            } else {
                QVERIFY2(refused(created, "check slot name"), seen(row, "New save", created).c_str());
                QVERIFY(dialog != nullptr && dialog->isVisible());
                delete dialog.data();
                if (on_disk) SlotFixture::fill(fixture_->store.slot(row.name), {{"file0", "its play"}});
            }

            if (on_disk) {
                SlotFixture::fill(game_data, {{"file0", "current play"}, {marker_file_name, marker_text("other")}});
                choose("V", row.name.c_str());
                widjet_winmenu_saveslist->setEditText(text_of(row.name));
                QCOMPARE(current_text(widjet_winmenu_saveslist), row.name);
                const Click launched = click(find_button(win_menu, "Run"));
                if (row.fine) {
                    QVERIFY2(launched.errors.empty(), seen(row, "Run", launched).c_str());
                    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_ran_), 60000);
                    // Save below must not race the game's own last write.
                    QTRY_VERIFY_WITH_TIMEOUT(!started_game().running(), 60000);
                    fs::remove(game_ran_);
                    QCOMPARE(read_marker_name(game_data), row.name);
                } else {
                    QVERIFY2(refused(launched, "check slot name"), seen(row, "Run", launched).c_str());
                }
            }

            // Save can only be handed a name a marker reads back; the others never get that far.
            if (parse_marker_name(marker_text(row.name), "test") == row.name) {
                write_file(game_data / marker_file_name, marker_text(row.name));
                const Click saved = click(find_button(widjet_winmenu_saveslist->parentWidget(), "Save"));
                if (row.fine) {
                    QVERIFY2(saved.errors.empty(), seen(row, "Save", saved).c_str());
                } else {
                    QVERIFY2(refused(saved, "check slot name"), seen(row, "Save", saved).c_str());
                }
            }

            // A name that names nothing: Delete and Rename refuse the bad ones like Run does.
            for (const char* button : {"Delete", "Rename"}) {
                if (!row.fine) {
                    std::error_code no_such_folder;
                    fs::remove_all(fixture_->store.slot(row.name), no_such_folder);
                    widjet_winmenu_saveslist->setEditText(text_of(row.name));
                    const Click clicked = click(find_button(widjet_winmenu_saveslist->parentWidget(), button));
                    QVERIFY2(refused(clicked, "check slot name"), seen(row, button, clicked).c_str());
                    QCOMPARE(split_lines(clicked.log).size(), std::size_t{2});
                }
            }
            // An entry that exists stays removable, whatever its name.
            if (on_disk) {
                SlotFixture::fill(fixture_->store.slot(row.name), {{"file0", "its play"}});
                update_version_list();
                widjet_winmenu_saveslist->setEditText(text_of(row.name));
                const Click renamed = click(find_button(widjet_winmenu_saveslist->parentWidget(), "Rename"));
                QVERIFY2(renamed.errors.empty() && !fs::exists(fixture_->store.slot(row.name)),
                         seen(row, "Rename", renamed).c_str());
                widjet_winmenu_saveslist->setEditText("renamed");
                const Click deleted = click(find_button(widjet_winmenu_saveslist->parentWidget(), "Delete"));
                QVERIFY2(deleted.errors.empty() && !fs::exists(fixture_->store.slot("renamed")),
                         seen(row, "Delete", deleted).c_str());
            }

            choose("Nouvelle version", "Nouvelle save");
            press("Run");
            QPointer<QWidget> version_dialog = find_window("New version");
            QVERIFY(version_dialog != nullptr);
            version_dialog->findChild<QLineEdit*>("entry_win_newversion_nameversion")->setText(text_of(row.name));
            const Click installed = click(find_button(version_dialog, "Install"));
            if (row.fine_as_version) {
                // The download itself fails (nothing listens there), maybe before the capture ends.
                QVERIFY2(installed.errors.find("check ") == std::string::npos, seen(row, "Install", installed).c_str());
                QTRY_VERIFY(version_dialog.isNull());
                QTRY_VERIFY_WITH_TIMEOUT(installations->idle(), 60000);
            } else {
                QVERIFY2(refused(installed, "check version name"), seen(row, "Install", installed).c_str());
                delete version_dialog.data();
            }
        }
    }

    // A version name never goes into a marker: what a marker could not hold is no reason to refuse it.
    void a_version_named_as_no_slot_could_be_runs() {
        fixture_->make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
        for (const char* version : {"50%%", "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96 \xE2\x98\x83"}) {
            fixture_->install_version(version, write_file_script(game_ran_, "yes"));
            update_version_list();
            choose(version, "A");
            const Click launched = click(find_button(win_menu, "Run"));
            QVERIFY2(launched.errors.empty(), launched.errors.c_str());
            QTRY_VERIFY2_WITH_TIMEOUT(fs::exists(game_ran_), version, 60000);
            QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end", 60000);
            fs::remove(game_ran_);
        }
    }

    // Save follows the game data folder's marker; after a Rename it must not bring the old name back.
    void save_after_rename_writes_into_the_renamed_slot() {
        fixture_->make_slot("Old", {{"file0", "old play"}, {marker_file_name, marker_text("Old")}});
        update_version_list();
        choose("V", "Old");
        press("Run");
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_ran_), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end", 60000);

        widjet_winmenu_saveslist->setEditText("Old");
        const Click renamed = click(find_button(widjet_winmenu_saveslist->parentWidget(), "Rename"));
        QVERIFY2(renamed.errors.empty(), renamed.errors.c_str());
        const Click saved = click(find_button(widjet_winmenu_saveslist->parentWidget(), "Save"));
        QVERIFY2(saved.errors.empty(), saved.errors.c_str());
        QCOMPARE(read_file(fixture_->store.slot("renamed") / "file0"), std::string("new play"));
        QCOMPARE(read_marker_name(game_data_), std::string("renamed"));
        QVERIFY2(!fs::exists(fixture_->store.slot("Old")), "Save revived the old name");
    }

    // A folder whose name is no text (bytes that are not UTF-8, a lone UTF-16 surrogate on Windows)
    // shows escaped, and the buttons act on that very folder, not on one whose name looks alike.
    void an_entry_whose_name_is_no_text_shows_escaped_and_is_the_one_acted_on() {
#ifdef _WIN32
        // A lone surrogate cannot be part of well-formed text. Its value 0xD800 comes out as the
        // three bytes ED A0 80, each escaped on its own in the expected text.
        const fs::path not_text(std::wstring(L"caf") + static_cast<wchar_t>(0xD800));
        const QString shown = "caf\\xED\\xA0\\x80";
#else
        const fs::path not_text("caf\xE9");
        const QString shown = "caf\\xE9";
#endif
        // The name as text, and the one the toolkit made of the bytes before.
        const fs::path look_alikes[] = {path_from_text("caf\xC3\xA9"), path_from_text("caf\xEF\xBF\xBD")};
        const StoreLayout& store = fixture_->store;
        std::error_code error;
        fs::create_directories(store.saves() / not_text, error);
        // Some file systems take nothing but valid UTF-8 names; there the case cannot arise and
        // the test is skipped.
        if (error) QSKIP(("this file system takes no such name: " + error.message()).c_str());
        // The same three folders are made under saves and under versions, as the names are shown
        // and looked up in both lists.
        for (const fs::path& library : {store.saves(), store.versions()}) {
            write_file(library / not_text / "file0", "its own");
            for (const fs::path& name : look_alikes) write_file(library / name / "file0", "look-alike");
        }
        // Tells whether both look-alikes still have their files, so that an action which hit the
        // wrong folder is noticed.
        const auto untouched = [&](const fs::path& library) {
            for (const fs::path& name : look_alikes) {
                if (read_file(library / name / "file0") != "look-alike") return false;
            }
            return true;
        };
        QPointer<QComboBox> versions = widjet_winmenu_versionslist, saves = widjet_winmenu_saveslist;
        // Refreshes the lists and selects the entry itself. Typing the shown text would give the
        // escaped name, while the selected entry stands for the folder behind it.
        const auto pick = [&](QComboBox* drop_down) {
            update_version_list();
            const int index = drop_down->findText(shown);
            if (index >= 0) drop_down->setCurrentIndex(index);
            return index >= 0;
        };

        QVERIFY2(pick(saves), qPrintable(shown + " is not listed"));
        versions->setEditText("V");
        const Click run = click(find_button(win_menu, "Run"));
        // Run writes the slot's name into a marker, and a name that is no valid UTF-8 cannot go
        // there. Rename and Delete need no marker text and work below.
        QVERIFY2(refused(run, "is not valid UTF-8"), run.errors.c_str());

        QVERIFY(pick(saves));
        const Click renamed = click(find_button(saves->parentWidget(), "Rename"));
        QVERIFY2(renamed.errors.empty(), renamed.errors.c_str());
        QCOMPARE(read_file(store.slot("renamed") / "file0"), std::string("its own"));
        QVERIFY(!fs::exists(store.saves() / not_text) && untouched(store.saves()));

        // Puts the odd name back, so that Delete meets the same folder that Rename has just
        // handled.
        fs::rename(store.slot("renamed"), store.saves() / not_text);
        QVERIFY(pick(saves));
        const Click deleted = click(find_button(saves->parentWidget(), "Delete"));
        QVERIFY2(deleted.errors.empty(), deleted.errors.c_str());
        QVERIFY(!fs::exists(store.saves() / not_text) && untouched(store.saves()));

        // The versions list has to offer the escaped name and delete the right folder in the same
        // way.
        QVERIFY2(pick(versions), qPrintable(shown + " is not listed"));
        const Click deleted_version = click(find_button(versions->parentWidget(), "Delete"));
        QVERIFY2(deleted_version.errors.empty(), deleted_version.errors.c_str());
        QVERIFY(!fs::exists(store.versions() / not_text) && untouched(store.versions()));
    }

    // An entry called like the choice that opens the dialog could not be told apart from it in the
    // list, so neither dialog accepts its own choice's text as a name.
    void each_new_entry_choice_is_refused_as_a_new_name() {
        choose("V", "Nouvelle save");
        press("Run");
        QWidget* dialog = only_save_dialog();
        QVERIFY(dialog != nullptr);
        dialog->findChild<QLineEdit*>()->setText("Nouvelle save");
        const Click created = click(find_button(dialog, "Ok"));
        QVERIFY2(refused(created, "is the name of the new-entry choice"), created.errors.c_str());
        // The same window is still the only one: the refusal has neither closed it nor opened
        // another.
        QVERIFY(only_save_dialog() == dialog);

        choose("Nouvelle version", "Nouvelle save");
        press("Run");
        QWidget* version_dialog = find_window("New version");
        QVERIFY(version_dialog != nullptr);
        version_dialog->findChild<QLineEdit*>("entry_win_newversion_nameversion")->setText("Nouvelle version");
        const Click installed = click(find_button(version_dialog, "Install"));
        QVERIFY2(refused(installed, "is the name of the new-entry choice"), installed.errors.c_str());
        QVERIFY(find_window("New version") == version_dialog);
    }

    // Run must not cost the player the play they did not Save, and says where it kept it.
    void run_keeps_unsaved_play_in_a_safety_copy_that_no_drop_down_lists() {
        SlotFixture::fill(game_data_, {{"file0", "unsaved play"}, {marker_file_name, marker_text("B")}});
        fixture_->make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
        update_version_list();
        choose("V", "A");
        const Click launched = click(find_button(win_menu, "Run"));
        QVERIFY2(launched.errors.empty(), launched.errors.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_ran_), 60000);
        std::vector<fs::path> copies;
        for (const fs::directory_entry& entry : fs::directory_iterator(fixture_->store.backups())) {
            if (entry.is_directory()) copies.push_back(entry.path());
        }
        QCOMPARE(copies.size(), 1u);
        const fs::path kept = copies.front();
        QVERIFY2(path_text(kept.filename()).ends_with(" B"), path_text(kept).c_str());
        // The status line says where, as Delete does, for the player to take it back.
        QCOMPARE(status_line_text(), text_of("Quillmere lancé : version \"V\", save \"A\" (partie non sauvegardée "
                                             "gardée dans \"backups/" +
                                             path_text(kept.filename()) + "\")"));
        QCOMPARE(read_file(kept / "file0"), std::string("unsaved play"));
        update_version_list();
        for (QComboBox* drop_down : {widjet_winmenu_versionslist.data(), widjet_winmenu_saveslist.data()}) {
            for (int i = 0; i < drop_down->count(); ++i) {
                QVERIFY2(!drop_down->itemText(i).contains("sans marqueur") &&
                             drop_down->itemText(i).toStdString() != path_text(kept.filename()),
                         qPrintable(drop_down->itemText(i)));
            }
        }
    }

    // A missing cue is the cue's failure: the game was started, the dialogs were built.
    void a_missing_sound_cue_is_reported_as_the_cue_not_as_the_action() {
        fs::remove(fixture_->store.asset("start.wav"));
        fs::remove(fixture_->store.asset("new.wav"));
        fixture_->make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
        choose("V", "A");
        const Click launched = click(find_button(win_menu, "Run"));
        QVERIFY2(is_one_report_line(launched.errors) &&
                     launched.errors.starts_with("quillmere-launcher: play_sound_cue failed: play sound \""),
                 launched.errors.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_ran_), 60000);

        for (const char* version : {"V", "Nouvelle version"}) {
            choose(version, "Nouvelle save");
            const Click opened = click(find_button(win_menu, "Run"));
            QVERIFY2(
                is_one_report_line(opened.errors) && opened.errors.find("play_sound_cue failed") != std::string::npos,
                opened.errors.c_str());
        }
        QVERIFY(only_save_dialog() != nullptr);
        QVERIFY(find_window("New version") != nullptr);
    }

    // A player who started from the menu sees no standard error: the status line says how each
    // action ended. A failure shows the player's line; its report goes to standard error.
    void status_line_says_how_save_and_run_ended() {
        fixture_->make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
        const fs::path marker = game_data_ / marker_file_name;
        struct Row {
            const char* label;
            std::function<void()> set_up;
            const char* version;  // for Run, or nullptr to press Save
            std::string line;
            const char* colour;  // status_failure_colour: the action failed, with a report
        };
        const Row rows[] = {
            {"Save without a marker",
             [&] {
                 SlotFixture::fill(game_data_, {{"file0", "play"}});
             },
             nullptr, "Rien n'a été sauvegardé : pas de Quillmere_Launcher.ini dans \"" + path_text(game_data_) + "\"",
             status_nothing_done_colour},
            {"Save with a marker", [&] { write_file(marker, marker_text("A")); }, nullptr,
             "Sauvegardé dans la save \"A\"", status_success_colour},
            {"Save with a marker naming no plain name", [&] { write_file(marker, marker_text("../A")); }, nullptr,
             "Save impossible. Le nom « ../A » n'est pas permis : un nom n'est ni vide, ni « . » ou « .. », et ne "
             "contient ni « / », ni « \\ », ni « : ». Choisissez-en un autre.",
             status_failure_colour},
            {"Run of a missing version", [] {}, "missing",
             "Run impossible. « versions/missing/QUILLMERE.exe » n'existe pas : choisissez une entrée de la liste ou "
             "vérifiez le nom tapé.",
             status_failure_colour},
            {"Run", [] {}, "V", "Quillmere lancé : version \"V\", save \"A\"", status_success_colour},
            // The game starts all the same; only a launcher started again could not tell it runs. It
            // waits to be released: a game that had ended before the launcher recorded it would leave
            // nothing to record, and so no failure to tell.
            {"Run whose game cannot be recorded",
             [&] {
                 QTRY_VERIFY_WITH_TIMEOUT(!started_game().running(), 60000);
                 fs::remove(fixture_->store.running_game_record());
                 fs::create_directories(fixture_->store.running_game_record() / "in the way");
                 // The last game's play: this Run would keep it, and say so.
                 fs::remove_all(game_data_);
             },
             "Waiting",
             "Quillmere lancé : version \"Waiting\", save \"A\" ; attention : game.running n'a pas pu être écrit, "
             "après un redémarrage du launcher, Run et Save ne sauront pas si le jeu tourne encore",
             status_nothing_done_colour},
        };
        auto* line = win_menu->findChild<WrappedLineLabel*>("status_line");
        QVERIFY(line != nullptr);
        for (const Row& row : rows) {
            row.set_up();
            choose(row.version != nullptr ? row.version : "V", "A");
            const Click clicked =
                click(row.version != nullptr ? find_button(win_menu, "Run")
                                             : find_button(widjet_winmenu_saveslist->parentWidget(), "Save"));
            const bool failed = std::string_view(row.colour) == status_failure_colour;
            QVERIFY2(failed == is_one_report_line(clicked.errors), (row.label + (": " + clicked.errors)).c_str());
            QCOMPARE(status_line_text(), text_of(row.line));
            if (failed) QVERIFY2(player_line_problem(row.line).empty(), player_line_problem(row.line).c_str());
            QCOMPARE(line->palette().color(QPalette::WindowText), QColor(row.colour));
        }
        write_file(release_, "");
        QTRY_VERIFY_WITH_TIMEOUT(!started_game().running(), 60000);
    }

    // Run mends a version's recorded files before the game starts and says which; one it cannot
    // mend is not started; a version whose record is damaged runs as it is, with a warning. Only a
    // mending asks for the installations, which in the program loads the download module.
    void run_mends_the_version_before_the_game_starts() {
        TestInstallations installations(
            InstallSettings{.release_base = "https://127.0.0.1:9/none/none", .download = {}});
        fixture_->make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
        const StoreLayout& store = fixture_->store;
        write_file(store.version("V") / "data" / "a.pak", "level data");
        record_version(store, "V", {"QUILLMERE.exe", "data/a.pak"});
        fixture_->install_version("Other");
        write_file(store.version("Other") / "a.pak", "level data");
        record_version(store, "Other", {"a.pak"});
        auto* line = win_menu->findChild<WrappedLineLabel*>("status_line");
        QVERIFY(line != nullptr);
        choose("V", "A");

        Click clicked = click(find_button(win_menu, "Run"));
        QVERIFY2(clicked.errors.empty(), clicked.errors.c_str());
        QCOMPARE(status_line_text(), text_of("Quillmere lancé : version \"V\", save \"A\""));
        QCOMPARE(installations.times_asked(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_ran_), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end", 60000);
        fs::remove(game_ran_);
        // Its play undone, so that the next Run keeps nothing and its line tells the repair alone.
        write_file(game_data_ / "file0", "A play");

        fs::remove(store.version("V") / "data" / "a.pak");
        clicked = click(find_button(win_menu, "Run"));
        QVERIFY2(clicked.errors.empty(), clicked.errors.c_str());
        QCOMPARE(status_line_text(), text_of("Quillmere lancé : version \"V\", save \"A\" ; Réparé : 1 fichier "
                                             "(data/a.pak)"));
        QVERIFY2(clicked.log.find("Réparé : 1 fichier (data/a.pak)\n") != std::string::npos, clicked.log.c_str());
        QCOMPARE(read_file(store.version("V") / "data" / "a.pak"), std::string("level data"));
        QCOMPARE(installations.times_asked(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_ran_), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end", 60000);
        fs::remove(game_ran_);

        // Nowhere to take it from: no other version holds it, and no release server answers.
        fs::remove(store.version("Other") / "a.pak");
        fs::resize_file(store.version("V") / "data" / "a.pak", 2);
        clicked = click(find_button(win_menu, "Run"));
        QVERIFY2(is_one_report_line(clicked.errors) && clicked.errors.find("repair version") != std::string::npos,
                 clicked.errors.c_str());
        const std::string refused =
            "Run impossible. Des fichiers de la version « V » manquent ou ont changé, et n'ont pas pu être réparés "
            "(pas de connexion au serveur) : le jeu n'est pas lancé. Réessayez, ou réinstallez la version.";
        QCOMPARE(status_line_text(), text_of(refused));
        QVERIFY2(player_line_problem(refused).empty(), player_line_problem(refused).c_str());
        QCOMPARE(line->palette().color(QPalette::WindowText), QColor(status_failure_colour));
        // Nothing but the record of the game that ended, which every Run clears.
        for (const std::string& change : clicked.changes) {
            QVERIFY2(change == "removed launcher/game.running", change.c_str());
        }
        QVERIFY(!fs::exists(game_ran_));

        write_file(version_record_path(store, "V"), "quillmere-version-record 1\ntag t\n");
        clicked = click(find_button(win_menu, "Run"));
        QVERIFY2(
            is_one_report_line(clicked.errors) && clicked.errors.find("the record is damaged") != std::string::npos,
            clicked.errors.c_str());
        // The play of the game before is kept, and said, first.
        QVERIFY2(status_line_text().startsWith(text_of("Quillmere lancé : version \"V\", save \"A\" (partie non ")) &&
                     status_line_text().endsWith(text_of(") ; attention : le relevé des fichiers de la version est "
                                                         "illisible, ils n'ont pas été vérifiés")),
                 qPrintable(status_line_text()));
        QCOMPARE(line->palette().color(QPalette::WindowText), QColor(status_nothing_done_colour));
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_ran_), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!started_game().running(), "the game did not end", 60000);
    }

#ifndef _WIN32
    // Every Run on Linux needs wine; without it the player must read why nothing started.
    void run_without_wine_says_why_in_the_status_line() {
        fixture_->make_slot("A", {{"file0", "A play"}, { marker_file_name, marker_text("A") }});
        write_file(fixture_->store.version("Windows game") / "QUILLMERE.exe", "MZ a Windows program");
        const TempFolder no_programs;
        const PathOverride path(no_programs.path().string());
        choose("Windows game", "A");
        const Click clicked = click(find_button(win_menu, "Run"));
        QVERIFY2(is_one_report_line(clicked.errors) && clicked.errors.find("no \"wine\" on PATH") != std::string::npos,
                 clicked.errors.c_str());
        QCOMPARE(status_line_text(), QString("Run impossible. Wine est introuvable : installez le paquet wine."));
        QVERIFY(clicked.changes.empty());
    }
#endif

#ifndef _WIN32
    // A game that cannot start (wine refusing the file, say) ends at once with a failure status:
    // once it has ended the status line says so, instead of "Quillmere lancé", and what the game
    // wrote on its output is in the log file, with the report.
    void a_game_that_stops_at_once_says_so_in_the_status_line_and_the_log() {
        fixture_->make_slot("A", {{"file0", "A play"}, { marker_file_name, marker_text("A") }});
        const fs::path game = fixture_->store.version("Broken") / "QUILLMERE.exe";
        write_file(game, "#!/bin/sh\necho 'wine: Bad EXE format for Z:\\QUILLMERE.exe.' >&2\nexit 3\n");
        fs::permissions(game, fs::perms::owner_all, fs::perm_options::add);
        const TempFolder log_folder;
        const fs::path log = log_folder / "launcher.log";
        start_log_file(log);
        choose("Broken", "A");
        const QString stopped =
            "Quillmere s'est arrêté aussitôt lancé (code de sortie 3) : la version « Broken » ne "
            "démarre pas sur ce système. Réinstallez-la ou choisissez-en une autre ; ce que le jeu "
            "a écrit est dans le journal.";
        std::string errors;
        {
            // The game may end before Run has returned: its one report is all there is.
            const CapturedOutput error_stream(2);
            find_button(win_menu, "Run")->click();
            QTRY_VERIFY2_WITH_TIMEOUT(status_line_text() == stopped, qPrintable(status_line_text()), 10000);
            errors = error_stream.text();
        }
        QVERIFY2(is_one_report_line(errors) &&
                     errors.find("the game of version \"Broken\" ended after ") != std::string::npos,
                 errors.c_str());
        stop_log_file();
        const std::string logged = read_file(log);
        QVERIFY2(logged.find("wine: Bad EXE format for Z:\\QUILLMERE.exe.\n") != std::string::npos, logged.c_str());
        QVERIFY2(
            logged.find("run_quillmere failed: the game of version \"Broken\" ended after ") != std::string::npos &&
                logged.find(" s with exit status 3\n") != std::string::npos,
            logged.c_str());
    }
#endif

    void run_with_new_version_opens_the_version_dialog_only() {
        fixture_->make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
        update_version_list();
        choose("Nouvelle version", "A");
        // Remembered because the handle may still name a game from an earlier test.
        const fs::path game_before = started_game().program();
        press("Run");
        QTRY_VERIFY2(!open_windows("New version").isEmpty(), "no \"New version\" window");
        QCOMPARE(open_windows("New version").size(), 1);
        QVERIFY(open_windows("Nouvel save").isEmpty());
        QVERIFY2(started_game().program() == game_before, "Run with \"Nouvelle version\" started the game");
        // The game data folder was never made in this test, so its absence shows that Run stopped
        // before any copying.
        QVERIFY(!fs::exists(game_data_));
    }
};

QTEST_MAIN(SlotWindowsTest)
#include "slot_windows_test.moc"
