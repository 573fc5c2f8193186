/*
 * Drives the launcher's main window and its two dialogs with simulated keys and checks focus, Tab
 * order, Enter, Space, Escape and the drawn focus ring. Before each test, init makes a fresh temp
 * folder and opens the launcher in it; cleanup takes both down again. Tests reach a dialog through
 * open_dialog, which sets the main window's drop-downs, calls run_quillmere and activates the
 * window that appears. Keys go to the widget that has the focus, so a window must be active before
 * its widgets are focused or compared. Results are read from the open windows, the folders on disk
 * and the pixels of a grabbed window.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <cmath>
#include <memory>
#include <vector>

#include "shell/run_quillmere.h"
#include "store/ui/drop_down_lists.h"
#include "support/background_actions.h"
#include "support/open_launcher.h"
#include "support/runtime_folder.h"
#include "support/temp_folder.h"
#include "support/test_installations.h"
#include "toolkit/look.h"

namespace fs = std::filesystem;

namespace {

// What Tab or a failure message calls a widget: its class and its text or name.
QString describe(const QWidget* widget) {
    if (widget == nullptr) return "nothing";
    QString text = widget->objectName();
    // A button is named by its visible text, which replaces the object name; other widgets keep
    // the object name, which may be empty.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    return QString(widget->metaObject()->className()) + " \"" + text + "\"";
}

// The widget that has the keyboard focus, a drop-down for the text field inside it.
QWidget* focused() {
    QWidget* widget = QApplication::focusWidget();
    if (widget != nullptr && qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr) return widget->parentWidget();
    return widget;
}

// Relative luminance and contrast ratio as the WCAG defines them.
double luminance(const QColor& colour) {
    // Turns a stored colour channel from 0 to 1 into linear light, because the weighted sum below
    // holds only for linear values. Black gives 0 and white gives 1.
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// Sorting the two luminances first makes the order of the arguments irrelevant. The result runs
// from 1 for equal colours to 21 for black and white: (1 + 0.05) / (0 + 0.05). The added 0.05 also
// keeps the divisor above zero.
double contrast(const QColor& one, const QColor& other) {
    const double lighter = std::max(luminance(one), luminance(other));
    const double darker = std::min(luminance(one), luminance(other));
    return (lighter + 0.05) / (darker + 0.05);
}

}  // namespace

// The keys of the main window and both dialogs, pressed as a player presses them.
class KeyboardTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempFolder> temp;
    std::unique_ptr<TestInstallations> installations;

    // Opens a dialog as Run does when a drop-down shows its sentinel, and makes it the window
    // the keys go to.
    QWidget* open_dialog(const char* title) {
        // For any title but "New version" the version is set to "v1", so that only the save
        // drop-down still shows its sentinel. The titles differ from the sentinels: "Nouvel save"
        // is the window, "Nouvelle save" the entry.
        widjet_winmenu_versionslist->setEditText(QString(title) == "New version" ? "Nouvelle version" : "v1");
        widjet_winmenu_saveslist->setEditText("Nouvelle save");
        run_quillmere();
        // value(0) gives a null pointer when no such window is open, so callers check the result
        // before they use it.
        QWidget* dialog = open_windows(title).value(0);
        if (dialog != nullptr) activate(dialog);
        return dialog;
    }

    static void activate(QWidget* window) {
        // Not activateWindow(): windows of one hidden parent count as active while any one is.
        window->windowHandle()->requestActivate();
        // The window system grants activation later, through the event loop, so this polls instead
        // of checking once.
        QTRY_VERIFY2(QApplication::activeWindow() == window,
                     qPrintable(window->windowTitle() + " did not become the active window"));
    }

    // Tab from the first of `order` visits each in turn and comes back to the first.
    static void check_tab_order(QWidget* window, const std::vector<QWidget*>& order) {
        // `order` must not be empty: its front is focused and its size is the divisor below.
        activate(window);
        order.front()->setFocus(Qt::TabFocusReason);
        // Runs one step more than there are widgets, to prove the cycle closes. With three widgets
        // the steps are 0 to 3, and step 3 expects order[3 % 3], the first one again.
        for (std::size_t step = 0; step <= order.size(); ++step) {
            QWidget* expected = order[step % order.size()];
            QVERIFY2(focused() == expected,
                     qPrintable(window->windowTitle() + ": Tab " + QString::number(step) + " reached " +
                                describe(focused()) + ", not " + describe(expected)));
            // Sent to the widget that really has the focus, as a key press would be, and not to
            // the expected one.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    }

    // The colour of the focus ring just outside the left edge of `widget`, and of the window
    // beyond it, as drawn.
    static std::pair<QColor, QColor> ring_and_background(QWidget* widget) {
        // The whole window is grabbed because the ring lies outside the widget's own area. For a
        // widget whose left edge is at x = 50, the ring is read at x = 48 and the background at x
        // = 42, both at half the widget's height. The widget therefore needs at least 8 pixels of
        // plain window to its left.
        const QImage image = widget->window()->grab().toImage();
        const QPoint left_middle = widget->mapTo(widget->window(), QPoint(0, widget->height() / 2));
        return {image.pixelColor(left_middle - QPoint(2, 0)), image.pixelColor(left_middle - QPoint(8, 0))};
    }

  private slots:
    void initTestCase() { ensure_runtime_folder(); }

    void init() {
        temp = std::make_unique<TempFolder>();
        make_launcher_folder(temp->path());
        // Checked for null before a path is built from it, since getenv returns null for an unset
        // variable.
        const char* assets = std::getenv("QUILLMERE_ASSET_DIR");
        QVERIFY2(assets != nullptr, "QUILLMERE_ASSET_DIR names the generated assets");
        fs::copy_file(fs::path(assets) / "new.wav", temp->path() / "new.wav");
        // Nothing listens there: an installation an Enter starts fails at once.
        installations = std::make_unique<TestInstallations>(
            InstallSettings{.release_base = "https://127.0.0.1:9/none/none", .download = {}});
        // Opened only once the folder has its contents and the test installations are in place.
        open_launcher(temp->path());
        activate(win_menu);
    }

    void cleanup() {
        installations.reset();
        close_launcher();
        // The folder goes last, after the launcher that was opened in it has been closed.
        temp.reset();
    }

    void enter_presses_the_dialogs_button_and_escape_closes_it_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("focus");  // the class of the widget that has the focus
        QTest::addColumn<int>("key");
        // True where the key should press the dialog's button, false where it should only close
        // the dialog.
        QTest::addColumn<bool>("acts");
        QTest::newRow("New version, Enter in the name field") << "New version"
                                                              << "QLineEdit" << int(Qt::Key_Return) << true;
        // Key_Enter is the keypad's key and Key_Return the main one; Qt reports them as different
        // keys, so the rows use both.
        QTest::newRow("New version, keypad Enter in the tag drop-down") << "New version"
                                                                        << "QComboBox" << int(Qt::Key_Enter) << true;
        QTest::newRow("New version, Enter on Install") << "New version"
                                                       << "QPushButton" << int(Qt::Key_Return) << true;
        QTest::newRow("New version, Escape") << "New version"
                                             << "QLineEdit" << int(Qt::Key_Escape) << false;
        QTest::newRow("Nouvel save, Enter in the name field") << "Nouvel save"
                                                              << "QLineEdit" << int(Qt::Key_Return) << true;
        QTest::newRow("Nouvel save, Enter on the import box") << "Nouvel save"
                                                              << "QCheckBox" << int(Qt::Key_Enter) << true;
        QTest::newRow("Nouvel save, Escape on Ok") << "Nouvel save"
                                                   << "QPushButton" << int(Qt::Key_Escape) << false;
    }

    void enter_presses_the_dialogs_button_and_escape_closes_it() {
        QFETCH(QString, title);
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, acts);
        // A QPointer turns null when its widget is deleted, so the checks after the key press work
        // whether the dialog is hidden or destroyed.
        QPointer<QWidget> dialog = open_dialog(qPrintable(title));
        QVERIFY(dialog != nullptr);
        QWidget* target = nullptr;
        for (QWidget* widget : dialog->findChildren<QWidget*>()) {
            // Keeps the first child whose class name matches exactly; a subclass with its own
            // meta-object would not match.
            if (target == nullptr && widget->metaObject()->className() == focus) target = widget;
        }
        QVERIFY2(target != nullptr, qPrintable(focus));
        target->setFocus();
        QCOMPARE(focused(), target);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        if (title == "New version") {
            QTRY_VERIFY2(dialog.isNull() || !dialog->isVisible(), "the dialog closed");
            // Enter must leave one window whose title starts with "Chargement", and Escape none.
            QCOMPARE(open_windows("Chargement", TitleMatch::prefix).size(), acts ? 1 : 0);
            // Waits for a started installation to end, so that none is still running when cleanup
            // removes its folder.
            QTRY_VERIFY_WITH_TIMEOUT((*installations)->idle(), 20000);
        } else {
            QTRY_VERIFY2(dialog.isNull() || !dialog->isVisible(), "the dialog closed");
            // The test types no name, so the folder carries the one the dialog offers. After
            // Escape it must not exist.
            QCOMPARE(fs::is_directory(temp->path() / "saves" / "nom de la save"), acts);
        }
    }

    void enter_and_space_press_a_focused_button() {
        fs::create_directories(temp->path() / "saves" / "a");
        // The save was made directly on disk, so the launcher is told to update before the name is
        // chosen.
        update_version_list();
        widjet_winmenu_saveslist->setEditText("a");
        QAbstractButton* rename = find_button(widjet_winmenu_saveslist->parentWidget(), "Rename");
        rename->setFocus();
        QTest::keyClick(rename, Qt::Key_Return);
        // The rename runs in the background; its result can be checked on disk only after it has
        // finished.
        QVERIFY(finish_background_action());
        QVERIFY(fs::is_directory(temp->path() / "saves" / "renamed"));

        // The second half builds on the first: it deletes the folder that the rename produced,
        // this time with Space.
        widjet_winmenu_saveslist->setEditText("renamed");
        QAbstractButton* delete_save = find_button(widjet_winmenu_saveslist->parentWidget(), "Delete");
        delete_save->setFocus();
        QTest::keyClick(delete_save, Qt::Key_Space);
        QVERIFY(finish_background_action());
        QVERIFY(!fs::exists(temp->path() / "saves" / "renamed"));
    }

    void tab_follows_the_screen() {
        QWidget* version_panel = widjet_winmenu_versionslist->parentWidget();
        QWidget* save_panel = widjet_winmenu_saveslist->parentWidget();
        // Both panels have a "Delete" button, so each is looked up within its own panel. The
        // expected order is the version panel, the save panel, then the window's own buttons.
        check_tab_order(win_menu, {widjet_winmenu_versionslist, find_button(version_panel, "Delete"),
                                   widjet_winmenu_saveslist, find_button(save_panel, "Delete"),
                                   find_button(save_panel, "Rename"), find_button(save_panel, "Save"),
                                   find_button(win_menu, "Run"), find_button(win_menu, "Copies…")});

        QWidget* new_version = open_dialog("New version");
        QVERIFY(new_version != nullptr);
        check_tab_order(new_version, {new_version->findChild<QLineEdit*>("entry_win_newversion_nameversion"),
                                      new_version->findChild<QComboBox*>("combobox_win_newversion_versionchoice"),
                                      find_button(new_version, "Install")});

        // The version dialog has not been closed here; open_dialog finds the new one by its title
        // and activates it.
        QWidget* new_save = open_dialog("Nouvel save");
        QVERIFY(new_save != nullptr);
        check_tab_order(new_save, {new_save->findChild<QLineEdit*>(), new_save->findChild<QCheckBox*>(),
                                   find_button(new_save, "Ok")});
    }

    // The ring must stand out from the main window's black and from the dialogs' grey.
    void focus_mark_shows_on_black_and_on_grey() {
        QWidget* new_save = open_dialog("Nouvel save");
        QVERIFY(new_save != nullptr);
        struct Case {
            QWidget* window;
            QWidget* widget;
        };
        // Both windows stay open together, so the loop switches the active one as needed.
        const Case cases[] = {
            {win_menu, find_button(win_menu, "Run")},
            {win_menu, widjet_winmenu_versionslist},
            {new_save, find_button(new_save, "Ok")},
            {new_save, new_save->findChild<QLineEdit*>()},
        };
        for (const Case& c : cases) {
            // Activation comes first because the application's focus widget is always one in the
            // active window.
            activate(c.window);
            c.widget->setFocus();
            QCOMPARE(focused(), c.widget);
            const auto [ring, background] = ring_and_background(c.widget);
            // The ring must have exactly the look's colour and a contrast of at least 3 with what
            // lies behind it. On pure black that takes a luminance of 0.10 or more: (0.10 + 0.05)
            // / 0.05 = 3.
            QVERIFY2(ring == QColor(colour_code(focus_mark_colour)) && contrast(ring, background) >= 3,
                     qPrintable(describe(c.widget) + ": ring " + ring.name() + " on " + background.name()));
        }
        // The ring follows the focus: the widget left behind has none.
        QWidget* run = find_button(win_menu, "Run");
        // The last case left the dialog active, so the main window is activated again before the
        // focus moves within it.
        activate(win_menu);
        widjet_winmenu_saveslist->setFocus();
        QVERIFY(ring_and_background(run).first != QColor(colour_code(focus_mark_colour)));
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
