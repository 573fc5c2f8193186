#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "shell/main_window.h"
#include "slot_fixture.h"
#include "store/game_data_folder.h"
#include "store/marker.h"
#include "store/ui/drop_down_lists.h"
#include "support/drive_e.h"
#include "support/open_launcher.h"
#include "toolkit/look.h"
#include "toolkit/program_values.h"

namespace fs = std::filesystem;

namespace {

template <class Widget>
Widget* child_with_text(QWidget* window, const QString& text) {
    for (Widget* widget : window->findChildren<Widget*>()) {
        if (widget->text() == text) return widget;
    }
    return nullptr;
}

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
    // The outermost folder on E: of those this test made for "tester", removed again.
    fs::path made_user_folder_;

    void press(const char* text) {
        QAbstractButton* button = find_button(win_menu, text);
        QVERIFY2(button != nullptr, text);
        button->click();
    }

    void choose(const char* version, const char* slot) {
        widjet_winmenu_versionslist->setEditText(version);
        widjet_winmenu_saveslist->setEditText(slot);
    }

    QWidget* only_save_dialog() {
        const QList<QWidget*> dialogs = open_windows("Nouvel save");
        return dialogs.size() == 1 ? dialogs.front() : nullptr;
    }

  private slots:
    void initTestCase() {
#ifndef _WIN32
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            static TempFolder runtime;
            fs::permissions(runtime.path(), fs::perms::owner_all);
            setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        }
#endif
    }

    void init() {
        fixture_ = std::make_unique<SlotFixture>();
        const char* assets = std::getenv("QUILLMERE_ASSET_DIR");
        QVERIFY2(assets != nullptr, "QUILLMERE_ASSET_DIR is not set");
        for (const char* cue : {"new.wav", "start.wav"}) {
            QVERIFY2(fs::is_regular_file(fs::path(assets) / cue), cue);
            fs::copy_file(fs::path(assets) / cue, fixture_->store.asset(cue));
        }
#ifdef _WIN32
        if (!drive_e_present()) {
            if (drive_e_required()) QFAIL("drive E: is missing");
            QSKIP("no drive E: on this machine");
        }
        game_data_ = game_data_folder("tester");
        const fs::path user_folder = game_data_.parent_path().parent_path().parent_path();
        if (fs::exists(user_folder)) QSKIP("E:\\Users\\tester exists already; left alone");
        made_user_folder_ = user_folder;
        while (!fs::exists(made_user_folder_.parent_path())) made_user_folder_ = made_user_folder_.parent_path();
#else
        setenv("WINEPREFIX", (fixture_->temp / "prefix").c_str(), 1);
        game_data_ = game_data_folder("tester");
#endif
        game_ran_ = fixture_->temp / "game ran";
        // The fake game marks that it ran, then plays: it changes the save in the game data folder.
        fixture_->install_version(
            "V", write_file_script(game_ran_, "yes") + "\n" + write_file_script(game_data_ / "file0", "new play"));
        open_launcher(fixture_->store.launcher_folder, "tester");
        QVERIFY(win_menu != nullptr && widjet_winmenu_saveslist != nullptr);
    }

    void cleanup() {
        close_launcher();
        fixture_.reset();
        if (!made_user_folder_.empty()) fs::remove_all(made_user_folder_);
        made_user_folder_.clear();
    }

    void new_save_dialog_is_built_as_described_and_starts_nothing() {
        SlotFixture::fill(game_data_, {{"file0", "current"}});
        choose("V", "Nouvelle save");
        press("Run");

        QWidget* dialog = only_save_dialog();
        QVERIFY2(dialog != nullptr, "no single \"Nouvel save\" window");
        QCOMPARE(dialog->size(), QSize(400, 250));
        QCOMPARE(dialog->pos(), QPoint(screen_width / 2 - 200, screen_height / 2 - 125));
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

        QTest::qWait(200);
        QVERIFY2(!fs::exists(game_ran_), "Run with \"Nouvelle save\" started the game");
        QCOMPARE(folder_files(game_data_), (std::map<std::string, std::string>{{"file0", "current"}}));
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
                 (std::map<std::string, std::string>{{marker_file_name, marker_text("nom de la save")}}));
        QVERIFY(widjet_winmenu_saveslist->findText("nom de la save") >= 0);
        QCOMPARE(widjet_winmenu_saveslist->currentText(), QString("Nouvelle save"));
        QVERIFY(!fs::exists(fixture_->store.slot("B")));

        // The same name again fails: the dialog stays open with its field as it was.
        second->findChild<QLineEdit*>()->setText("nom de la save");
        find_button(second, "Ok")->click();
        QTest::qWait(50);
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
        QCOMPARE(folder_files(slot),
                 (std::map<std::string, std::string>{
                     {"file0", "old play"}, {"quillmere.ini", "volume=3"}, {marker_file_name, marker_text("A")}}));

        choose("V", "A");
        press("Run");
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(game_data_ / "file0") && read_file(game_data_ / "file0") == "new play",
                                 10000);

        press("Save");
        QCOMPARE(read_file(slot / "file0"), std::string("new play"));
        QCOMPARE(read_marker_name(slot), std::string("A"));
        QCOMPARE(read_file(slot / "quillmere.ini"), std::string("volume=3"));
    }

    void run_with_new_version_opens_the_version_dialog_only() {
        fixture_->make_slot("A", {{"file0", "A play"}, {marker_file_name, marker_text("A")}});
        update_version_list();
        choose("Nouvelle version", "A");
        press("Run");
        QTRY_VERIFY2(!open_windows("New version").isEmpty(), "no \"New version\" window");
        QCOMPARE(open_windows("New version").size(), 1);
        QVERIFY(open_windows("Nouvel save").isEmpty());
        QTest::qWait(200);
        QVERIFY2(!fs::exists(game_ran_), "Run with \"Nouvelle version\" started the game");
        QVERIFY(!fs::exists(game_data_));
    }
};

QTEST_MAIN(SlotWindowsTest)
#include "slot_windows_test.moc"
