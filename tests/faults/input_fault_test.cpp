/*
 * Drives the launcher's windows with names and markers taken from a corpus and checks that each
 * hostile one is refused with a report, a player's line and no changed file. For each test, init()
 * builds a fresh sandbox and opens the launcher on it, and cleanup() takes both down again. In
 * between, a test fills a field or writes a marker, press() clicks and compares the folder tree
 * before and after, and check_refused() judges the result. A FaultRow gathers the findings of a
 * scenario and is recorded before the test's own verdict. The last test is the counterpart: good
 * names that must be acted on exactly as typed, although a longer entry begins the same way.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>
#include <functional>
#include <memory>

#include "fault_rows.h"
#include "hostile_inputs.h"
#include "install/ui/download_window.h"
#include "launcher_sandbox.h"
#include "platform/launcher_error.h"
#include "platform/text_encoding.h"
#include "private_mounts.h"
#include "status_line_seen.h"
#include "store/game_data_folder.h"
#include "store/layout.h"
#include "store/marker.h"
#include "store/names.h"
#include "store/ui/drop_down_lists.h"
#include "support/background_actions.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/open_launcher.h"
#include "support/player_lines.h"
#include "support/report_lines.h"
#include "support/temp_folder.h"
#include "support/test_installations.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// FUZZ_CORPUS has to be defined by the build as a path. The tests read two folders below it:
// "plain_name", where the bytes of a seed are one name, and "marker", where they are the whole
// content of a marker file.
const fs::path corpus_folder = FUZZ_CORPUS;

// Types `text` into a line edit as a user would; what no keyboard gives (a NUL, control
// characters) is set as the edit's text instead.
// Returns whether it was typed.
bool type_into(QLineEdit* edit, const std::string& text) {
    // The length is passed along because a seed may contain a NUL, which would otherwise end the
    // string early.
    const QString wanted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    bool typable = true;
    // Only printable ASCII goes through the keyboard. "é" is the two bytes c3 a9 in UTF-8, both
    // above 0x7e, so it is set as text. An empty seed stays typable and is done once the old text
    // is deleted.
    for (unsigned char c : text) typable = typable && c >= 0x20 && c < 0x7f;
    if (typable) QTest::keyClicks(edit, wanted);
    // Compares the result instead of relying on `typable`: if the edit changed what was typed, the
    // exact text is set below and the name does not count as typed.
    if (edit->text() == wanted) return true;
    edit->setText(wanted);
    return false;
}

// A slot name the "Nouvel save" dialog must refuse: a "%" would read back changed from a marker.
bool is_hostile_slot_name(const std::string& name) {
    // Wider than the plain check, so every name hostile_plain() accepts passes here too, and "50%"
    // is added to them.
    return is_hostile_name(name) || name.find('%') != std::string::npos;
}

// Keeps the corpus order and moves the matching seeds out of the loaded list. With no match the
// result is empty, and a loop over it checks nothing, which is why press_with_each_name() fails
// its row in that case.
std::vector<Seed> hostile_seeds(bool (*hostile)(const std::string&)) {
    std::vector<Seed> seeds;
    for (Seed& seed : corpus_seeds(corpus_folder / "plain_name")) {
        if (hostile(seed.bytes)) seeds.push_back(std::move(seed));
    }
    return seeds;
}

// Gives the plain check exactly the signature that hostile_seeds() takes as a function pointer.
bool hostile_plain(const std::string& name) { return is_hostile_name(name); }

// What one press did.
struct Press {
    // Standard error from the click until the background action was over; empty when nothing was
    // reported.
    std::string errors;
    // The differences under the sandbox's temp folder, each a word, a space and a path; empty when
    // nothing was touched.
    std::vector<std::string> changes;
    StatusLineSeen status;
};

// An action of the main window on a name typed with a longer name listed before it ("Jeu" with
// "Jeu 2"), which a completing drop-down would have turned into that longer one.
struct TypedNameCase {
    const char* fault;
    bool into_versions;  // typed into the version drop-down, else into the save drop-down
    const char* button;
};

// The button is looked up by its text, and the text "Run" also selects a different way to find the
// button and to tell which entry was acted on, so a new case with another button needs a look at
// both places.
const TypedNameCase typed_name_cases[] = {
    {"\"Jeu\" typed into the version drop-down with \"Jeu 2\" listed first, Delete", true, "Delete"},
    {"\"Jeu\" typed into the save drop-down with \"Jeu 2\" listed first, Delete", false, "Delete"},
    {"\"Jeu\" typed into the save drop-down with \"Jeu 2\" listed first, Rename", false, "Rename"},
    {"\"Jeu\" typed into the save drop-down with \"Jeu 2\" listed first, Run", false, "Run"},
};

}  // namespace

// Hostile names and markers from the fuzz corpora, typed through the real windows.
class InputFaultTest : public QObject, protected LauncherSandbox {
    Q_OBJECT

  private:
    // Created before the launcher opens and dropped before it closes. The "New version" test asks
    // it whether an installation is running.
    std::unique_ptr<TestInstallations> installations;
    // What the status line said for the last press refused: the row's example of a player's line.
    std::string last_refusal_line;

    // Clicks and waits for the action to end before looking at anything, so work done in the
    // background counts as part of the press. Whatever a test prepares must be on disk before this
    // call: the first snapshot then includes it, and it does not show up as a change.
    Press press(QAbstractButton* button) {
        const TreeSnapshot before = snapshot_tree(temp->path());
        Press result;
        {
            // Both captures end with this block, so the error text has to be read inside it.
            // Standard output is captured as well, but its text is not used.
            CapturedOutput error_stream(2);
            CapturedOutput log(1);
            button->click();
            finish_background_action();
            result.errors = error_stream.text();
        }
        result.status = status_line_seen();
        // A press without a report leaves the earlier line in place, so a successful Save between
        // two refusals does not replace the example shown in the row.
        if (!result.errors.empty()) last_refusal_line = result.status.line;
        result.changes = tree_changes(before, snapshot_tree(temp->path()));
        return result;
    }

    // Checks one refusal, the player's line in the status line included; true when it held.
    static bool check_refused(FaultRow& row, const Seed& seed, const Press& pressed) {
        // The three results are stored before they are combined. Joined directly with &&, the
        // first failure would skip the later checks and their messages would be missing from the
        // row.
        const bool reported = row.check(is_one_report_line(pressed.errors),
                                        seed.file + ": report was \"" + first_line(pressed.errors) + "\"");
        const bool untouched =
            row.check(pressed.changes.empty(), seed.file + ": touched " + changes_text(pressed.changes));
        const std::string problem = player_line_problem(pressed.status.line);
        // Two ways to fail share one message: a line with wrong content gives its problem, while a
        // line with good content that is not shown whole is reported as cut.
        const bool told = row.check(problem.empty() && pressed.status.whole,
                                    seed.file + ": " + (problem.empty() ? "the player's line shows cut" : problem));
        return reported && untouched && told;
    }

    static std::string seeds_text(const std::vector<Seed>& seeds) {
        std::string shown;
        for (const Seed& seed : seeds) shown += (shown.empty() ? "" : " ") + shown_seed(seed.bytes);
        return shown;
    }

    // Types every hostile name into `drop_down` and presses `button_text` beside it; each must be
    // refused with one report line, the drop-down as typed, and nothing touched.
    void press_with_each_name(const std::string& fault, QComboBox* drop_down, const QString& button_text) {
        // Uses the plain filter: a name whose only oddity is a "%" is not among these seeds,
        // because only the "Nouvel save" dialog is required to refuse it.
        const std::vector<Seed> seeds = hostile_seeds(hostile_plain);
        FaultRow row("input", fault,
                     "each refused: one \"quillmere-launcher: \" line on standard error, the drop-down as typed, "
                     "nothing touched");
        // Both drop-downs have a "Delete" beside them, so the search starts at the drop-down's own
        // parent and not at the whole menu window.
        QAbstractButton* button = find_button(drop_down->parentWidget(), button_text);
        QVERIFY(button != nullptr);
        int refused = 0, typed = 0;
        for (const Seed& seed : seeds) {
            typed += type_into(drop_down->lineEdit(), seed.bytes) ? 1 : 0;
            const Press pressed = press(button);
            // Compared as UTF-8 bytes after the press. Seeds therefore have to be valid UTF-8:
            // other bytes would become replacement characters in the QString and no longer match.
            const bool kept_text = row.check(drop_down->currentText().toStdString() == seed.bytes,
                                             seed.file + ": the drop-down text changed");
            // Reads as (refused && kept) ? 1 : 0. check_refused() stands on the left so that its
            // checks run even when the text was changed.
            refused += check_refused(row, seed, pressed) && kept_text ? 1 : 0;
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(seeds.size()) + " hostile names refused (" +
                std::to_string(typed) + " typed key by key, the rest set as text): " + seeds_text(seeds));
        // Without seeds the loop above does nothing and every other check holds, so an empty or
        // misplaced corpus has to fail the row here.
        row.check(!seeds.empty(), "no hostile names in the corpus");
        row.saw_player_line(last_refusal_line, temp->path());
        // Recorded before the verdict, because QVERIFY2 returns from the function on failure and
        // the row of a failed run would be lost.
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // Presses Run with the two drop-downs showing `version` and `slot`; returns the window titled
    // `title` that this opened.
    QWidget* open_with_run(const char* version, const char* slot, const char* title) {
        // The entries "Nouvelle save" and "Nouvelle version" make Run open a dialog instead of
        // starting a game. Callers must check the result for null before they search it for
        // fields.
        widjet_winmenu_versionslist->setEditText(version);
        widjet_winmenu_saveslist->setEditText(slot);
        find_button(win_menu, "Run")->click();
        return find_window(title);
    }

  private slots:
    // Qt Test calls this before each test function, so no test sees files left by another. The
    // store is filled and the bait planted before the launcher opens.
    void init() {
        make_sandbox();
        write_file(store.version("v2.14") / "QUILLMERE.exe", "game");
        write_file(store.slot("kept") / "file0", "progress");
        write_marker(store.slot("kept"), "kept");
        write_file(game_data / "file0", "current play");
        // Lies beside the launcher folder but inside the temp folder that press() compares, so a
        // name that climbs out of the store and hits it shows up as a change.
        write_file(temp->path() / "outside/keep.txt", "not the launcher's");
        // The dialogs' and Run's sound cues, when the build made it; without it they open all the same.
        if (const char* assets = std::getenv("QUILLMERE_ASSET_DIR"); assets != nullptr && *assets != '\0') {
            // The overload with an error code does not throw, so a sound that is absent leaves the
            // test running.
            std::error_code missing;
            fs::copy_file(fs::path(assets) / "new.wav", launcher / "new.wav", missing);
            fs::copy_file(fs::path(assets) / "start.wav", launcher / "start.wav", missing);
        }
        // Where a hostile name would lead if it got through, something waits to be hit.
        for (const Seed& seed : corpus_seeds(corpus_folder / "plain_name")) {
            // The wider filter is used for both libraries, so the bait covers the seeds of either
            // filter.
            if (!is_hostile_slot_name(seed.bytes)) continue;
            plant_bait(store.saves(), seed.bytes, temp->path());
            plant_bait(store.versions(), seed.bytes, temp->path());
        }
        // Installations that should never start go nowhere.
        installations = std::make_unique<TestInstallations>(
            InstallSettings{.release_base = "https://127.0.0.1:9/nowhere/nowhere", .download = {}});
        open_launcher(launcher, "player");
    }

    // Runs after a failed test too. The temp folder goes last, once the window working in it is
    // closed.
    void cleanup() {
        installations.reset();
        close_launcher();
        temp.reset();
    }

    void delete_version_with_hostile_names() {
        press_with_each_name("hostile names typed into the version drop-down, Delete", widjet_winmenu_versionslist,
                             "Delete");
    }

    void delete_save_with_hostile_names() {
        press_with_each_name("hostile names typed into the save drop-down, Delete", widjet_winmenu_saveslist, "Delete");
    }

    void rename_save_with_hostile_names() {
        press_with_each_name("hostile names typed into the save drop-down, Rename", widjet_winmenu_saveslist, "Rename");
    }

    void new_save_dialog_with_hostile_names() {
        const std::vector<Seed> seeds = hostile_seeds(is_hostile_slot_name);
        FaultRow row("input", "hostile names (and \"%\") typed into the \"Nouvel save\" name, Ok, import off and on",
                     "each refused: one report line, the dialog open with the text as typed, nothing touched");
        QWidget* dialog = open_with_run("v2.14", "Nouvelle save", "Nouvel save");
        QVERIFY(dialog != nullptr);
        auto* name_field = dialog->findChild<QLineEdit*>();
        auto* import_box = dialog->findChild<QCheckBox*>();
        QAbstractButton* ok = find_button(dialog, "Ok");
        QVERIFY(name_field != nullptr && import_box != nullptr && ok != nullptr);
        int refused = 0;
        // Two passes over the same seeds, hence 2 * seeds.size() in the totals. The box is clicked
        // only when its state differs from the one wanted, so its initial state does not matter.
        for (bool import : {false, true}) {
            if (import_box->isChecked() != import) QTest::mouseClick(import_box, Qt::LeftButton);
            for (const Seed& seed : seeds) {
                type_into(name_field, seed.bytes);
                const Press pressed = press(ok);
                // Comparing with the original pointer also fails when the dialog has closed, since
                // the search then cannot return it.
                const bool open =
                    row.check(find_window("Nouvel save") == dialog && name_field->text().toStdString() == seed.bytes,
                              seed.file + ": the dialog closed or its text changed");
                refused += check_refused(row, seed, pressed) && open ? 1 : 0;
            }
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(2 * seeds.size()) +
                " Oks refused: " + seeds_text(seeds));
        row.saw_player_line(last_refusal_line, temp->path());
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void new_version_dialog_with_hostile_names_and_tags() {
        const std::vector<Seed> seeds = hostile_seeds(hostile_plain);
        FaultRow row("input", "hostile names typed into the \"New version\" name, then into its tag, Install",
                     "each refused: one report line, the dialog open, no download started, nothing touched");
        QWidget* dialog = open_with_run("Nouvelle version", "Nouvelle save", "New version");
        QVERIFY(dialog != nullptr);
        auto* name_field = dialog->findChild<QLineEdit*>("entry_win_newversion_nameversion");
        auto* tag_field = dialog->findChild<QComboBox*>("combobox_win_newversion_versionchoice");
        QAbstractButton* install = find_button(dialog, "Install");
        QVERIFY(name_field != nullptr && tag_field != nullptr && install != nullptr);
        int refused = 0;
        for (bool into_tag : {false, true}) {
            for (const Seed& seed : seeds) {
                // One field is hostile at a time and the other gets a good value, so a refusal can
                // be put down to the field under test. Both are filled anew for each seed, which
                // also clears the hostile name left from the first pass.
                type_into(name_field, into_tag ? "fine name" : seed.bytes);
                type_into(tag_field->lineEdit(), into_tag ? seed.bytes : "v2.14");
                const Press pressed = press(install);
                const bool open = row.check(find_window("New version") == dialog, seed.file + ": the dialog closed");
                // Two signs of a download are checked: an installation in progress and the
                // progress window at its starting title.
                const bool no_download = row.check((*installations)->idle() && find_window("Chargement 0%") == nullptr,
                                                   seed.file + ": a download started");
                refused += check_refused(row, seed, pressed) && open && no_download ? 1 : 0;
            }
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(2 * seeds.size()) +
                " Installs refused (names, then tags): " + seeds_text(seeds));
        row.saw_player_line(last_refusal_line, temp->path());
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // A launch removes the game's save files before it copies: a hostile name must be refused first.
    void run_with_hostile_names() {
        const std::vector<Seed> seeds = hostile_seeds(hostile_plain);
        FaultRow row("input", "hostile names typed into the save drop-down, then into the version drop-down, Run",
                     "each refused before anything is removed: one report line, the game data folder and the slots "
                     "as they were, no game started");
        QAbstractButton* run = find_button(win_menu, "Run");
        QVERIFY(run != nullptr);
        int refused = 0;
        for (bool into_version : {false, true}) {
            for (const Seed& seed : seeds) {
                // The other drop-down always names something that init() created, version "v2.14"
                // or slot "kept", so a missing entry cannot be the cause of the refusal.
                type_into(widjet_winmenu_versionslist->lineEdit(), into_version ? seed.bytes : "v2.14");
                type_into(widjet_winmenu_saveslist->lineEdit(), into_version ? "kept" : seed.bytes);
                refused += check_refused(row, seed, press(run)) ? 1 : 0;
            }
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(2 * seeds.size()) +
                " Runs refused (slot names, then version names): " + seeds_text(seeds));
        row.saw_player_line(last_refusal_line, temp->path());
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // The marker names the slot Save writes into: a hostile one must be refused before anything is
    // written; one that reads and names a plain name writes into that slot only.
    void save_with_hostile_markers() {
        FaultRow row("input", "markers from the fuzz corpus in the game data folder, Save",
                     "unreadable or naming a hostile name: one report line, nothing touched; otherwise only "
                     "saves/<name> written");
        QAbstractButton* save_button = find_button(widjet_winmenu_saveslist->parentWidget(), "Save");
        QVERIFY(save_button != nullptr);
        int hostile = 0, refused = 0, benign = 0, saved = 0;
        std::string shown;
        for (const Seed& seed : corpus_seeds(corpus_folder / "marker")) {
            // Replaces the marker of the previous seed. It is written before press() takes its
            // first snapshot, so the marker itself is not counted as a change.
            write_file(game_data / marker_file_name, seed.bytes);
            std::string name;
            // The parser decides which outcome to expect: an empty error text means the marker
            // could be read. If parsing throws, `name` stays empty and must not be used, so the
            // lines below test `readable` first.
            const bool readable = launcher_error_of([&] {
                                      name = parse_marker_name(from_platform_encoding(seed.bytes), seed.file);
                                  }).empty();
            if (readable && !is_hostile_name(name)) {
                ++benign;
                const Press pressed = press(save_button);
                const bool ok = row.check(pressed.errors.empty(), seed.file + ": " + first_line(pressed.errors));
                bool inside = true;
                for (const std::string& change : pressed.changes) {
                    // Cuts at the first space only, so spaces in a name survive: "added
                    // launcher/saves/Jeu 2/file0" becomes "launcher/saves/Jeu 2/file0".
                    const std::string path = change.substr(change.find(' ') + 1);
                    inside = inside && path.starts_with("launcher/saves/" + name);
                }
                row.check(inside, seed.file + ": wrote outside its slot: " + changes_text(pressed.changes));
                saved += ok && inside && fs::exists(store.slot(name) / "file0") ? 1 : 0;
                // Markers that are expected to work end here and stay out of the hostile count.
                continue;
            }
            ++hostile;
            shown += (shown.empty() ? "" : " ") + seed.file;
            // init() planted bait only for names from the plain_name corpus, so the name in this
            // marker gets its own. An unreadable marker gives no name to plant for.
            if (readable) plant_bait(store.saves(), name, temp->path());
            refused += check_refused(row, seed, press(save_button)) ? 1 : 0;
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(hostile) + " hostile markers refused (" + shown +
                "); " + std::to_string(saved) + " of " + std::to_string(benign) +
                " readable ones saved into their own slot");
        row.saw_player_line(last_refusal_line, temp->path());
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // The keys go to the line edit one by one, as a player types them, and the button is clicked
    // with the mouse: setting the text would pass by the completion.
    void typed_names_are_acted_on_as_typed() {
        // A game that ends at once, so Run gets as far as starting it.
        const fs::path game = store.version("v2.14") / "QUILLMERE.exe";
        write_file(game, "#!/bin/sh\nexit 0\n");
        fs::permissions(game, fs::perms::owner_exec, fs::perm_options::add);
        bool all_held = true;
        for (const TypedNameCase& typed : typed_name_cases) {
            FaultRow row("input", typed.fault, "the action acts on \"Jeu\"; \"Jeu 2\" is left as it was");
            const fs::path library = typed.into_versions ? store.versions() : store.saves();
            for (const char* name : {"Jeu 2", "Jeu"}) {
                // Each entry's file carries the entry's own name, so the content alone tells later
                // which slot was copied into the game data folder.
                write_file(library / name / "file0", std::string("progress of ") + name);
                if (!typed.into_versions) write_marker(library / name, name);
            }
            QComboBox* drop_down = typed.into_versions ? widjet_winmenu_versionslist : widjet_winmenu_saveslist;
            // The order a listing may give: the longer name first.
            fill_drop_down(drop_down, typed.into_versions ? new_version_sentinel : new_save_sentinel, {"Jeu 2", "Jeu"});
            // Run needs a version as well as a slot; the other actions use only the drop-down
            // under test.
            if (std::string_view(typed.button) == "Run")
                QVERIFY(type_into_drop_down(widjet_winmenu_versionslist, "v2.14"));
            QVERIFY(type_into_drop_down(drop_down, "Jeu"));
            row.saw("the line showed \"" + drop_down->lineEdit()->text().toStdString() + "\"");
            QWidget* beside = std::string_view(typed.button) == "Run" ? win_menu.data() : drop_down->parentWidget();
            QAbstractButton* button = find_button(beside, typed.button);
            QVERIFY(button != nullptr);
            std::string errors;
            {
                CapturedOutput error_stream(2);
                CapturedOutput log(1);
                QTest::mouseClick(button, Qt::LeftButton);
                QVERIFY(finish_background_action());
                // The entry acted on: the slot now in the game data folder, or the one gone.
                const std::function<std::string()> acted = [&] {
                    if (std::string_view(typed.button) == "Run") {
                        // Starts empty, so a missing file counts as "not yet" and the wait below
                        // goes on. The "current play" from init() lacks the prefix and also gives
                        // an empty result. "progress of " is 12 characters long, so "progress of
                        // Jeu" gives "Jeu".
                        std::string now;
                        // Mid-copy the file may be gone for a moment.
                        if (fs::exists(game_data / "file0")) now = read_file(game_data / "file0");
                        return now.starts_with("progress of ") ? now.substr(12) : std::string();
                    }
                    // Delete and Rename both make the old folder disappear, so the first one
                    // missing is the entry acted on. "Jeu 2" is looked at first: if both were
                    // gone, the wrong one would be named and the check would fail.
                    for (const char* name : {"Jeu 2", "Jeu"}) {
                        if (!fs::exists(library / name)) return std::string(name);
                    }
                    return std::string();
                };
                // Polls for up to 20 seconds and stops early on a report too, so a refused action
                // fails with its message instead of using up the whole time.
                QTRY_VERIFY_WITH_TIMEOUT(!acted().empty() || !error_stream.text().empty(), 20000);
                errors = error_stream.text();
                const std::string name = acted();
                row.saw("acted on \"" + name + "\"");
                row.check(name == "Jeu", "acted on \"" + name + "\", not on \"Jeu\"");
            }
            row.check(errors.empty(), "report: " + first_line(errors));
            // The folder is tested first, so a removed "Jeu 2" fails the check without an attempt
            // to read its file.
            row.check(fs::exists(library / "Jeu 2") && read_file(library / "Jeu 2" / "file0") == "progress of Jeu 2",
                      "\"Jeu 2\" changed");
            row.record();
            // A failed check does not end the loop: the remaining cases still run and record their
            // rows, and the verdict comes after the last one.
            all_held = all_held && row.held();
            // Each case starts from the sentinels and the two entries anew.
            for (const char* name : {"Jeu 2", "Jeu", "renamed"}) fs::remove_all(library / name);
            update_version_list();
        }
        QVERIFY(all_held);
    }
};

// The mounts are entered before QApplication is created, so Qt and the tests start inside them.
// The exit code is that of qExec, which is zero only when no test failed.
int main(int argc, char** argv) {
    enter_private_mounts();
    QApplication application(argc, argv);
    InputFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "input_fault_test.moc"
