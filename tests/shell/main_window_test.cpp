#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <map>
#include <memory>

#include "platform/log_file.h"
#include "platform/path_text.h"
#include "platform/player_line.h"
#include "platform/system_font_face.h"
#include "shell/launcher_folder_start.h"
#include "shell/run_quillmere.h"
#include "shell/splash.h"
#include "store/layout.h"
#include "store/marker.h"
#include "store/ui/drop_down_lists.h"
#include "support/background_actions.h"
#include "support/captured_output.h"
#include "support/open_launcher.h"
#include "support/report_lines.h"
#include "support/temp_folder.h"
#include "toolkit/look.h"
#include "toolkit/status_line.h"
#include "toolkit/widgets.h"
#include "toolkit/window_identity.h"
#include "toolkit/wrapped_line_label.h"

namespace fs = std::filesystem;

namespace {

QStringList entries(const QComboBox* drop_down) {
    QStringList list;
    for (int i = 0; i < drop_down->count(); ++i) list << drop_down->itemText(i);
    return list;
}

// Takes a copy, so the caller's list keeps its order. Folders are listed in no fixed order, and
// comparisons need one.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// The widgets of `window` that show a text the windows fix, each with that text, and why one of
// them is cut: it runs past the window's edge, or its place is narrower than the text.
QStringList cut_texts(QWidget* window) {
    QStringList cut;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        QString text;
        int room = widget->width();
        // At most one of these three casts fits a widget. Panels and other widgets leave the text
        // empty and are passed over below.
        if (const auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (const auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        if (const auto* field = qobject_cast<QLineEdit*>(widget)) {
            text = field->text();
            room = field->width() - 4;  // its margins
        }
        // The status line is left out because it shortens its text on purpose and has a test of
        // its own.
        if (text.isEmpty() || !widget->isVisible() || widget->objectName() == "status_line") continue;
        const QRect place(widget->mapTo(window, QPoint(0, 0)), widget->size());
        // A text field's size hint doesn't depend on what it holds, so its text is measured
        // directly. For labels and buttons the hint grows with the text and includes their
        // borders.
        const int needed = qobject_cast<QLineEdit*>(widget) != nullptr ? widget->fontMetrics().horizontalAdvance(text)
                                                                       : widget->sizeHint().width();
        // This check and the next are independent, so a widget that fails both is reported twice,
        // once for each reason.
        if (!window->rect().contains(place)) cut << "\"" + text + "\" runs past the window's edge";
        if (room < needed)
            cut << "\"" + text + "\" needs " + QString::number(needed) + " px, has " + QString::number(room);
    }
    return cut;
}

// The widgets of `window` that do not show whole: each widget placed in the window or in one of its
// panels must be shown, lie inside its parent, and lie over none of its siblings. Left out: the
// focus mark, a transparent layer over everything, and the panels' black backgrounds, frames with
// nothing in them that lie beneath the panels' widgets.
QStringList hidden_or_overlapping(QWidget* window) {
    const auto background = [](const QWidget* widget) {
        return widget->objectName() == "focus_mark" ||
               (QString(widget->metaObject()->className()) == "QFrame" && widget->findChildren<QWidget*>().isEmpty());
    };
    const auto what = [](QWidget* widget) {
        return QString(widget->metaObject()->className()) + " \"" +
               QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name) + "\"";
    };
    QList<QWidget*> parents{window};
    for (QFrame* frame : window->findChildren<QFrame*>()) {
        if (QString(frame->metaObject()->className()) == "QFrame" && !background(frame)) parents << frame;
    }
    QStringList problems;
    for (QWidget* parent : parents) {
        QList<QWidget*> placed;
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow() || background(child)) continue;
            if (!child->isVisible()) problems << what(child) + " is hidden";
            if (!parent->rect().contains(child->geometry())) {
                problems << what(child) + " runs past its parent's edge";
            }
            for (QWidget* other : placed) {
                if (other->geometry().intersects(child->geometry()))
                    problems << what(child) + " lies over " + what(other);
            }
            placed << child;
        }
    }
    return problems;
}

// Where every widget of `window` lies, the status line left out.
std::map<QString, QRect> widget_places(QWidget* window) {
    std::map<QString, QRect> places;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->objectName() == "status_line") continue;
        // Places are measured from the window's corner, not from the parent's, so a panel that
        // moves also changes the entries of the widgets inside it.
        places[widget->objectName() + " " + widget->metaObject()->className()] =
            QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    }
    return places;
}

// What a screen reader meets in a window, read through the accessibility interface as it reads
// it: each widget's role, name and description. Hidden widgets (a drop-down's closed list) and the
// nameless frames that only place others, which a reader passes through, are left out.
struct HeardWidget {
    QAccessible::Role role;
    QString name;
    QString description;
    QString what;  // the widget's class and object name, for the messages
};

void collect_heard(QAccessibleInterface* widget, QList<HeardWidget>& heard) {
    if (widget == nullptr || widget->state().invisible) return;
    const QAccessible::Role role = widget->role();
    const bool layout_only = (role == QAccessible::Client || role == QAccessible::Border || role == QAccessible::Pane ||
                              role == QAccessible::Grouping) &&
                             widget->text(QAccessible::Name).isEmpty();
    if (!layout_only) {
        QObject* object = widget->object();
        heard << HeardWidget{
            role, widget->text(QAccessible::Name), widget->text(QAccessible::Description),
            object != nullptr ? QString(object->metaObject()->className()) + " " + object->objectName() : QString("?")};
    }
    for (int child = 0; child < widget->childCount(); ++child) collect_heard(widget->child(child), heard);
}

// The widgets of `window` a screen reader meets, the window itself left out.
QList<HeardWidget> heard_widgets(QWidget* window) {
    QList<HeardWidget> heard;
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(window);
    for (int child = 0; top != nullptr && child < top->childCount(); ++child) collect_heard(top->child(child), heard);
    return heard;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempFolder> temp;
    // Builds the paths below the temporary folder, and is set anew by init because that folder
    // changes with each test.
    StoreLayout store;

    QWidget* version_panel() const { return widjet_winmenu_versionslist->parentWidget(); }
    QWidget* save_panel() const { return widjet_winmenu_saveslist->parentWidget(); }
    void press(QWidget* panel, const char* text) {
        QAbstractButton* button = find_button(panel, text);
        QVERIFY2(button != nullptr, text);
        button->click();
        finish_background_action();
    }

  private slots:
    void init() {
        temp = std::make_unique<TempFolder>();
        make_launcher_folder(temp->path());
        store = StoreLayout{temp->path()};
    }

    void cleanup() {
        // The launcher closes before the folder it works in is removed.
        close_launcher();
        temp.reset();
    }

    void empty_store_shows_only_the_sentinels() {
        open_launcher(temp->path());
        QCOMPARE(win_menu->windowTitle(), QString("Quillmere Launcher BETA 1"));
        // With no folders in the store, each list holds its sentinel alone, and that entry is also
        // the chosen one.
        QCOMPARE(entries(widjet_winmenu_versionslist), QStringList{"Nouvelle version"});
        QCOMPARE(entries(widjet_winmenu_saveslist), QStringList{"Nouvelle save"});
        QCOMPARE(widjet_winmenu_versionslist->currentText(), QString("Nouvelle version"));
        QCOMPARE(widjet_winmenu_saveslist->currentText(), QString("Nouvelle save"));
        QVERIFY(find_button(win_menu, "Run") != nullptr);
    }

    // The window opens saying what the player must know first, in the status line: a launcher
    // folder it cannot write in, or an empty library and how to begin; with versions, nothing.
    void the_window_opens_saying_how_to_begin_or_why_it_cannot() {
        const QString how_to_begin =
            "Aucune version installée. Choisissez « Nouvelle version » puis Run pour installer une version.";
        const QString read_only = "Le dossier du launcher « " +
                                  QString::fromStdString(shown_path(path_text(temp->path()), {})) +
                                  " » est en lecture seule : Run, Save, Delete, Rename et les installations "
                                  "échoueront. Démarrez le launcher dans un dossier où vous pouvez écrire.";
        struct Row {
            const char* label;
            std::function<void()> set_up;
            QString line;
            const char* colour;
        };
        const Row rows[] = {
            {"empty versions", [] {}, how_to_begin, status_success_colour},
            {"a version installed", [&] { fs::create_directories(store.version("v2.14")); }, "", status_success_colour},
            {"read-only launcher folder", [] { note_launcher_folder_read_only("Read-only file system"); }, read_only,
             status_nothing_done_colour},
            {"no versions folder: the failure says it", [&] { fs::remove_all(store.versions()); },
             "Listes des versions et des saves non lues. « versions » n'existe pas : créez les dossiers « versions » "
             "et « saves » du launcher, puis relancez-le.",
             status_failure_colour},
        };
        for (const Row& row : rows) {
            row.set_up();
            open_launcher(temp->path());
            QVERIFY2(status_line_text() == row.line, qPrintable(QString(row.label) + ": " + status_line_text()));
            if (!row.line.isEmpty()) {
                const auto* line = win_menu->findChild<WrappedLineLabel*>("status_line");
                QCOMPARE(line->palette().color(QPalette::WindowText), colour_code(row.colour));
            }
            close_launcher();
        }
        note_launcher_folder_read_only({});
    }

    void refresh_lists_folders_after_the_sentinel_and_resets_both() {
        // One folder bears the sentinel's own name. It must still be listed, so that text appears
        // twice, first as the sentinel and again as a folder.
        for (const char* name : {"v2.14", "Nouvelle version"}) fs::create_directories(store.version(name));
        write_file(store.versions() / "notes.txt", "a file is not a version");
        fs::create_directories(store.slot("Run 2"));
        open_launcher(temp->path());

        QCOMPARE(widjet_winmenu_versionslist->itemText(0), QString("Nouvelle version"));
        // mid(1) drops the sentinel, whose place at the top was checked above; the rest is sorted
        // before it is compared.
        QCOMPARE(sorted(entries(widjet_winmenu_versionslist).mid(1)), (QStringList{"Nouvelle version", "v2.14"}));
        QCOMPARE(entries(widjet_winmenu_saveslist), (QStringList{"Nouvelle save", "Run 2"}));

        // One list is moved off its sentinel by typing and the other by choosing an entry, so the
        // refresh has to undo both kinds of change.
        widjet_winmenu_versionslist->setEditText("typed");
        widjet_winmenu_saveslist->setCurrentIndex(1);
        update_version_list();
        QCOMPARE(widjet_winmenu_versionslist->currentText(), QString("Nouvelle version"));
        QCOMPARE(widjet_winmenu_saveslist->currentText(), QString("Nouvelle save"));
    }

    void typed_text_is_what_the_actions_read() {
        fs::create_directories(store.slot("kept"));
        fs::create_directories(store.slot("typed only"));
        open_launcher(temp->path());
        // Setting the text leaves the chosen index on the sentinel, so an action that read the
        // index instead of the text would miss this slot.
        widjet_winmenu_saveslist->setEditText("typed only");
        // Starts after the launcher has opened, so only what Delete prints on standard output is
        // compared.
        CapturedOutput log(1);
        press(save_panel(), "Delete");
        QVERIFY(!fs::exists(store.slot("typed only")));
        QVERIFY(fs::exists(store.slot("kept")));
        // The slot went into "backups", and the copy's line says where.
        fs::path kept;
        for (const fs::directory_entry& entry : fs::directory_iterator(temp->path() / "backups")) {
            if (entry.is_directory()) kept = entry.path();
        }
        // Only the end of the copy's name is fixed here; what precedes it is taken as found and
        // used in the expected output below.
        QVERIFY2(path_text(kept.filename()).ends_with(" typed only supprimée"), path_text(kept).c_str());
        const std::string expected = "la save typed only va etre suprr\n" + (store.saves() / "typed only").string() +
                                     "\ncopie de sauvegarde: " + path_text(kept) + "\n";
        QCOMPARE(log.text(), expected);
    }

    void delete_version_removes_it_and_refreshes() {
        write_file(store.version("old") / "QUILLMERE.exe", "x");
        // A file in a subfolder makes sure that the removal goes all the way down, since a plain
        // remove fails on a folder with contents.
        write_file(store.version("old") / "data/big.pak", "x");
        open_launcher(temp->path());
        widjet_winmenu_versionslist->setCurrentIndex(1);
        // Text in the other list shows whether deleting a version resets both drop-downs.
        widjet_winmenu_saveslist->setEditText("whatever");
        CapturedOutput log(1);
        press(version_panel(), "Delete");
        QVERIFY(!fs::exists(store.version("old")));
        QCOMPARE(entries(widjet_winmenu_versionslist), QStringList{"Nouvelle version"});
        QCOMPARE(widjet_winmenu_saveslist->currentText(), QString("Nouvelle save"));
        QCOMPARE(log.text(), "la version old va etre suprr\n" + (store.versions() / "old").string() + "\n");
    }

    void rename_moves_the_slot_and_refreshes() {
        write_file(store.slot("Run 2") / "file0", "progress");
        // The slot also stores its name in a marker. Renaming must change the marker along with
        // the folder, which is checked below through read_marker_name.
        write_marker(store.slot("Run 2"), "Run 2");
        open_launcher(temp->path());
        widjet_winmenu_saveslist->setCurrentIndex(1);
        CapturedOutput log(1);
        press(save_panel(), "Rename");
        QCOMPARE(entries(widjet_winmenu_saveslist), (QStringList{"Nouvelle save", "renamed"}));
        QCOMPARE(read_marker_name(store.slot("renamed")), std::string("renamed"));
        QCOMPARE(log.text(), "la save Run 2 va etre renomé\n" + (store.saves() / "Run 2").string() + "\n");
    }

    void failures_report_once_and_leave_the_drop_downs_as_they_were() {
        fs::create_directories(store.slot("a"));
        fs::create_directories(store.slot("renamed"));
        open_launcher(temp->path());
        // One click that must fail: the panel and its button, the drop-down the button reads, and
        // the text put there.
        struct Attempt {
            QWidget* panel;
            const char* button;
            QComboBox* drop_down;
            const char* text;
        };
        // "../saves" below the saves folder leads back to that folder itself, so accepting it
        // would delete every slot. The last row shows that the version sentinel isn't taken for a
        // folder.
        const Attempt attempts[] = {
            {save_panel(), "Rename", widjet_winmenu_saveslist, "a"},        // "renamed" exists
            {save_panel(), "Delete", widjet_winmenu_saveslist, "missing"},  // no such slot
            {save_panel(), "Delete", widjet_winmenu_saveslist, ""},         // empty text refused
            {save_panel(), "Delete", widjet_winmenu_saveslist, "../saves"},
            {version_panel(), "Delete", widjet_winmenu_versionslist, "Nouvelle version"},
        };
        for (const Attempt& attempt : attempts) {
            attempt.drop_down->setEditText(attempt.text);
            // A new capture for each attempt, on standard error, keeps the line count below to one
            // failure.
            CapturedOutput errors(2);
            press(attempt.panel, attempt.button);
            const QString report = QString::fromStdString(errors.text());
            // Exactly one line break together with the prefix means one report and nothing else.
            QVERIFY2(report.startsWith("quillmere-launcher: ") && report.count('\n') == 1, qPrintable(report));
            // A successful action would have reset the text to the sentinel. After a failure it
            // stays, so the player can correct it.
            QCOMPARE(attempt.drop_down->currentText(), QString(attempt.text));
        }
        QVERIFY(fs::exists(store.slot("a")));
        QVERIFY(fs::exists(store.slot("renamed")));
        QVERIFY(fs::exists(store.saves()));
    }

    void missing_store_folders_still_build_the_whole_window() {
        // fs::remove takes away only empty folders, which these still are at this point.
        fs::remove(store.versions());
        fs::remove(store.saves());
        // Has to start before the launcher opens, because the failed listing is reported while the
        // window is being built.
        CapturedOutput errors(2);
        open_launcher(temp->path());
        QVERIFY2(errors.text().find("update_version_list failed") != std::string::npos, errors.text().c_str());
        QCOMPARE(entries(widjet_winmenu_versionslist), QStringList{"Nouvelle version"});
        QCOMPARE(entries(widjet_winmenu_saveslist), QStringList{"Nouvelle save"});
        QVERIFY(find_button(win_menu, "Run") != nullptr);
        // Opening must report the missing folder without creating it.
        QVERIFY(!fs::exists(store.versions()));
    }

    void closing_the_main_window_logs_and_ends_the_program() {
        open_launcher(temp->path());
        // A second window shows that closing the main one takes the others along. QPointer lets
        // the test see its destruction.
        QPointer<QWidget> other_window = new_child_window();
        other_window->show();
        CapturedOutput log(1);
        win_menu->close();
        // The destruction may come later through the event loop, so the test waits for root. The
        // remaining pointers are looked at only after that.
        QTRY_VERIFY2(root.isNull(), "fermer destroyed root");
        QVERIFY(win_menu.isNull());
        QVERIFY(other_window.isNull());
        QVERIFY(widjet_winmenu_versionslist.isNull());
        QCOMPARE(log.text(), std::string("Fermeture en cours..\n"));
    }

    void window_sits_centred_with_panels_placed_relative_to_it() {
        open_launcher(temp->path());
        QCOMPARE(win_menu->size(), QSize(800, 500));
        // 400 and 250 are half the window's width and height, which puts its middle on the middle
        // of the screen.
        QCOMPARE(win_menu->pos(), QPoint(screen_width / 2 - 400, screen_height / 2 - 250));
        // Each panel takes 40% of the width and 65% of the height: 320 of 800 and 325 of 500. They
        // start at 5% and 55% of the width and are centred vertically, (500 - 325) / 2 = 87.5,
        // rounded to 88.
        QCOMPARE(version_panel()->geometry(), QRect(40, 88, 320, 325));
        QCOMPARE(save_panel()->geometry(), QRect(440, 88, 320, 325));
        win_menu->resize(1000, 600);
        // The same shares at the new size: 55% of 1000 is 550, 40% is 400, 65% of 600 is 390, and
        // (600 - 390) / 2 = 105.
        QCOMPARE(save_panel()->geometry(), QRect(550, 105, 400, 390));
        QAbstractButton* run = find_button(win_menu, "Run");
        // Run's middle must follow to half of the new width.
        QCOMPARE(run->x() + run->width() / 2, 500);
    }

    // The status line lies in the free band below Run and takes room from nothing: the panels,
    // the drop-downs and Run keep their places and sizes. A line too long for one line takes two,
    // whole, and only a text longer than two lines loses its end.
    void status_line_sits_below_run_and_moves_nothing() {
        open_launcher(temp->path());
        auto* line = win_menu->findChild<WrappedLineLabel*>("status_line");
        QVERIFY(line != nullptr);
        clear_status_line();
        QCOMPARE(status_line_text(), QString());
        const std::map<QString, QRect> before = widget_places(win_menu);
        const QString two_lines = "Suppression de la save impossible. " + QString(60, 'x') + " " + QString(60, 'y') +
                                  " et la fin de la raison.";
        const QString too_long = two_lines + " " + QString(300, 'z') + " jamais vu.";
        struct Row {
            QString shown;
            int lines;
            bool whole;
        };
        for (const Row& row : {Row{"Save impossible.", 1, true}, Row{two_lines, 2, true}, Row{too_long, 2, false}}) {
            show_failure(row.shown.toStdString());
            for (const QSize size : {QSize(800, 500), QSize(1000, 600)}) {
                win_menu->resize(size);
                QCoreApplication::sendPostedEvents();
                if (size == QSize(800, 500)) QCOMPARE(widget_places(win_menu), before);
                QCOMPARE(status_line_text(), row.shown);
                QCOMPARE(line->height(), line->height_of(row.lines));
                QCOMPARE(line->text() == row.shown, row.whole);
                QVERIFY2(line->text().startsWith(row.shown.left(40)), qPrintable(line->text()));
                QVERIFY(win_menu->rect().contains(line->geometry()));
                QVERIFY(line->geometry().bottom() >= size.height() - 10);
                QVERIFY(line->geometry().top() > find_button(win_menu, "Run")->geometry().bottom());
                for (QWidget* other : win_menu->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    // The focus mark is a transparent layer over the whole window.
                    if (other == line || other->objectName() == "focus_mark") continue;
                    QVERIFY2(!other->geometry().intersects(line->geometry()), qPrintable(other->objectName()));
                }
            }
            win_menu->resize(800, 500);
        }
    }

    // A failure shows the player's line, in French and whole; the report stays on standard error,
    // and the log file is the line's tooltip, not part of it. A screen reader reads the line.
    void a_failure_shows_the_player_line_and_keeps_the_log_file_out_of_it() {
        open_launcher(temp->path());
        const fs::path log = temp->path() / "launcher.log";
        start_log_file(log);
        widjet_winmenu_saveslist->setEditText("missing");
        std::string errors;
        {
            CapturedOutput error_stream(2);
            press(save_panel(), "Delete");
            errors = error_stream.text();
        }
        stop_log_file();
        QVERIFY2(is_one_report_line(errors) && errors.find("delete_save failed: ") != std::string::npos,
                 errors.c_str());
        const QString expected =
            "Suppression de la save impossible. « saves/missing » n'existe pas : choisissez une "
            "entrée de la liste ou vérifiez le nom tapé.";
        QCOMPARE(status_line_text(), expected);
        auto* line = win_menu->findChild<WrappedLineLabel*>("status_line");
        QCOMPARE(line->toolTip(), QString::fromStdString("Journal : " + path_text(log)));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
        QVERIFY(read != nullptr);
        QCOMPARE(read->role(), QAccessible::StaticText);
        QCOMPARE(read->text(QAccessible::Name), expected);

        // The next action that works replaces the failure with what it did.
        fs::create_directories(store.slot("there"));
        widjet_winmenu_saveslist->setEditText("there");
        press(save_panel(), "Delete");
        // Delete moves the slot into "backups": the line says where, for the player to take it back.
        const QString deleted = status_line_text();
        QVERIFY2(deleted.startsWith("Save \"there\" supprimée (gardée dans \"backups/") &&
                     deleted.endsWith(" there supprimée\")"),
                 qPrintable(deleted));
        QCOMPARE(read->text(QAccessible::Name), deleted);
        QCOMPARE(line->toolTip(), QString());
    }

    // The stand-in for "System" is chosen by this measure: each text of the windows, at the size
    // it is given, lies whole inside its window.
    void every_text_of_the_windows_fits_inside_them() {
        open_launcher(temp->path());
#ifndef _WIN32
        // QFontInfo reports the font really used, not the one asked for. With a substitute of
        // other widths the measurements below would say nothing about the intended font.
        const QFontInfo drawn(system_font(20));
        QVERIFY2(
            drawn.family() == system_font_face.family && drawn.bold(),
            qPrintable("drawn in " + drawn.family() + " " + drawn.styleName() + ": is fonts-dejavu-extra installed?"));
#endif
        QStringList cut = cut_texts(win_menu);
        widjet_winmenu_saveslist->setEditText("Nouvelle save");
        // The versions list still shows its sentinel, so this first run opens "New version". With
        // a version typed in, the second run gets as far as the save sentinel and opens "Nouvel
        // save".
        run_quillmere();
        widjet_winmenu_versionslist->setEditText("some version");
        run_quillmere();
        for (const char* title : {"New version", "Nouvel save"}) {
            QWidget* dialog = find_window(title);
            QVERIFY2(dialog != nullptr, title);
            cut << cut_texts(dialog);
        }
        // Checked once at the end, so a single failure names every cut text of the three windows.
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
    }

    // The window cannot be made smaller than the size at which every widget still shows whole.
    void at_its_smallest_the_main_window_shows_every_widget() {
        open_launcher(temp->path());
        const QSize smallest = win_menu->minimumSize();
        QVERIFY2(smallest.width() > 100 && smallest.height() > 100 && smallest.boundedTo(QSize(800, 500)) == smallest,
                 qPrintable(QString("%1 x %2").arg(smallest.width()).arg(smallest.height())));
        for (const QSize size : {QSize(800, 500), QSize(1, 1), QSize(1, 500), QSize(800, 1)}) {
            win_menu->resize(size);
            const QStringList problems = hidden_or_overlapping(win_menu) + cut_texts(win_menu);
            QVERIFY2(problems.isEmpty(),
                     qPrintable(QString("at %1 x %2: ").arg(win_menu->width()).arg(win_menu->height()) +
                                problems.join("; ")));
        }
        QCOMPARE(win_menu->size(), QSize(800, smallest.height()));
        win_menu->resize(1, 1);
        QCOMPARE(win_menu->size(), smallest);
    }

    // A dock matches a window to its menu entry by the window's class and shows the window's
    // icon: both must agree with the desktop entry.
    void windows_carry_the_icon_and_the_class_of_the_desktop_entry() {
        open_launcher(temp->path());
        QList<int> sides;
        for (const QSize size : win_menu->windowIcon().availableSizes()) sides << size.width();
        std::sort(sides.begin(), sides.end());
        QCOMPARE(sides, (QList<int>{16, 32, 48, 64, 128, 256}));
        QCOMPARE(QCoreApplication::applicationName(), QString(window_class));
        QCOMPARE(QGuiApplication::desktopFileName(), QString(desktop_entry_id));

        QFile entry(QString(DESKTOP_ENTRY_FOLDER) + "/" + desktop_entry_id + ".desktop");
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
        QVERIFY(lines.contains(QString("StartupWMClass=") + window_class));
        QVERIFY(lines.contains("Icon=quillmere-launcher"));
        // The menu speaks the player's language too.
        QVERIFY(lines.contains("Name[fr]=Lanceur Quillmere"));
        QVERIFY(lines.contains("Comment[fr]=Installer des versions de Quillmere et passer d'une save à l'autre"));
    }

    // Heard, every widget of each window is told apart from the others by its name, and says what
    // it is for; the texts shown stay the windows' own.
    void a_screen_reader_tells_every_widget_apart_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("version_text");  // the main window's drop-downs when Run is pressed
        QTest::addColumn<QString>("save_text");
        QTest::newRow("main window") << "Quillmere Launcher BETA 1"
                                     << ""
                                     << "";
        QTest::newRow("New version") << "New version"
                                     << "Nouvelle version"
                                     << "Nouvelle save";
        QTest::newRow("Nouvel save") << "Nouvel save"
                                     << "some version"
                                     << "Nouvelle save";
    }

    void a_screen_reader_tells_every_widget_apart() {
        QFETCH(QString, title);
        QFETCH(QString, version_text);
        QFETCH(QString, save_text);
        open_launcher(temp->path());
        if (!version_text.isEmpty()) {
            widjet_winmenu_versionslist->setEditText(version_text);
            widjet_winmenu_saveslist->setEditText(save_text);
            run_quillmere();
        }
        QWidget* window = find_window(title);
        QVERIFY(window != nullptr);
        const QList<HeardWidget> heard = heard_widgets(window);
        QVERIFY(heard.size() >= 5);
        QStringList problems;
        QMap<QString, QString> named;
        for (const HeardWidget& widget : heard) {
            if (widget.name.isEmpty()) problems << widget.what + " has no name";
            if (widget.description.isEmpty()) problems << widget.what + " \"" + widget.name + "\" has no description";
            if (named.contains(widget.name)) {
                problems << widget.what + " and " + named[widget.name] + " are both \"" + widget.name + "\"";
            }
            named[widget.name] = widget.what;
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    }

    // The two Delete buttons look alike; heard, each names what it deletes. The status line is a
    // label whose whole text is read, also when it shows cut.
    void the_delete_buttons_and_the_status_line_read_whole() {
        open_launcher(temp->path());
        QStringList buttons;
        for (const HeardWidget& widget : heard_widgets(win_menu)) {
            if (widget.role == QAccessible::Button) buttons << widget.name;
        }
        QVERIFY2(buttons.contains("Supprimer la version") && buttons.contains("Supprimer la save"),
                 qPrintable(buttons.join(", ")));
        QCOMPARE(find_button(version_panel(), "Supprimer la version"), nullptr);  // the shown text stays
        QVERIFY(find_button(version_panel(), "Delete") != nullptr && find_button(save_panel(), "Delete") != nullptr);

        auto* line = win_menu->findChild<WrappedLineLabel*>("status_line");
        QAccessibleInterface* heard_line = QAccessible::queryAccessibleInterface(line);
        QVERIFY(heard_line != nullptr);
        QCOMPARE(heard_line->role(), QAccessible::StaticText);
        // What the window says at its start (how to begin, with no version installed) is heard.
        QCOMPARE(heard_line->text(QAccessible::Name), status_line_text());
        clear_status_line();
        QCOMPARE(heard_line->text(QAccessible::Name), QString("Ligne d'état"));
        // Longer than the two lines the label shows: a screen reader still reads it whole.
        const std::string sentence = "Delete impossible. " + std::string(600, 'x') + " : la fin de la raison.";
        show_failure(sentence);
        QVERIFY(line->text() != status_line_text());  // shown cut
        QCOMPARE(heard_line->text(QAccessible::Name), status_line_text());
        clear_status_line();
        QCOMPARE(heard_line->text(QAccessible::Name), QString("Ligne d'état"));
    }

    void splash_keeps_every_fourth_pixel() {
        // Neither side is a multiple of 4, which tests the rounding: columns 0, 4 and 8 and rows 0
        // and 4 remain, so 9 by 5 becomes 3 by 2.
        QImage image(9, 5, QImage::Format_ARGB32);
        for (int y = 0; y < 5; ++y) {
            // Each pixel carries its own column in red and its row in green, so a pixel of the
            // result tells where it came from.
            for (int x = 0; x < 9; ++x) image.setPixel(x, y, qRgb(x, y, 0));
        }
        const QImage reduced = keep_every_fourth_pixel(image);
        QCOMPARE(reduced.size(), QSize(3, 2));
        // Column 2, row 1 of the result must come from column 8, row 4 of the source, the last
        // pixel of both.
        QCOMPARE(reduced.pixel(2, 1), qRgb(8, 4, 0));
        QCOMPARE(reduced.pixel(1, 0), qRgb(4, 0, 0));
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
