#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "fault_rows.h"
#include "hostile_inputs.h"
#include "private_mounts.h"
#include "support/captured_output.h"
#include "support/open_launcher.h"
#include "support/temp_folder.h"
#include "tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

const fs::path corpus_folder = FUZZ_CORPUS;

// Types `text` into a line edit as a user would; what no keyboard gives (a NUL, control
// characters) or what the drop-down's completion changed is set as the edit's text instead.
// Returns whether it was typed.
bool type_into(QLineEdit* edit, const std::string& text) {
    const QString wanted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    bool typable = true;
    for (unsigned char c : text) typable = typable && c >= 0x20 && c < 0x7f;
    if (typable) QTest::keyClicks(edit, wanted);
    if (edit->text() == wanted) return true;
    edit->setText(wanted);
    return false;
}

// One report line on standard error, where a window action reports.
bool is_one_report_line(const std::string& errors) {
    return errors.starts_with("quillmere-launcher: ") && errors.find('\n') == errors.size() - 1;
}

}  // namespace

// Hostile names and markers from the fuzz corpora, typed through the real windows.
class InputFaultTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempFolder> temp;
    fs::path launcher;
    StoreLayout store;

    // A launcher folder with a version, a slot, and bait wherever a hostile name would lead.
    void prepare(const std::vector<Seed>& names) {
        temp = std::make_unique<TempFolder>();
        launcher = temp->path() / "launcher";
        make_launcher_folder(launcher);
        store = StoreLayout{launcher};
        write_file(store.version("v2.14") / "QUILLMERE.exe", "game");
        write_file(store.slot("kept") / "file0", "progress");
        write_file(temp->path() / "outside/keep.txt", "not the launcher's");
        for (const Seed& seed : names) {
            plant_bait(store.saves(), seed.bytes, temp->path());
            plant_bait(store.versions(), seed.bytes, temp->path());
        }
        open_launcher(launcher);
    }

    // Types every hostile name into `drop_down` and presses `button` of `panel`; each must be
    // refused with one report line, the drop-down as it was, and nothing touched.
    void press_with_each_name(const QString& fault, QComboBox* drop_down, const QString& button_text) {
        const std::vector<Seed> seeds = corpus_seeds(corpus_folder / "plain_name");
        FaultRow row("input", fault.toStdString(),
                     "each refused: one \"quillmere-launcher: \" line on standard error, the drop-down as typed, "
                     "nothing touched");
        QAbstractButton* button = find_button(drop_down->parentWidget(), button_text);
        QVERIFY(button != nullptr);
        int hostile = 0, refused = 0, typed = 0;
        std::string shown;
        for (const Seed& seed : seeds) {
            if (!is_hostile_name(seed.bytes)) continue;
            ++hostile;
            shown += (shown.empty() ? "" : " ") + shown_seed(seed.bytes);
            typed += type_into(drop_down->lineEdit(), seed.bytes) ? 1 : 0;
            const TreeSnapshot before = snapshot_tree(temp->path());
            std::string errors;
            {
                CapturedOutput error_stream(2);
                CapturedOutput log(1);
                button->click();
                errors = error_stream.text();
            }
            const auto changes = tree_changes(before, snapshot_tree(temp->path()));
            const bool kept_text = drop_down->currentText().toStdString() == seed.bytes;
            const bool ok = is_one_report_line(errors) && changes.empty() && kept_text;
            refused += ok ? 1 : 0;
            row.check(is_one_report_line(errors), seed.file + ": report was \"" + first_line(errors) + "\"");
            row.check(changes.empty(), seed.file + ": touched " + changes_text(changes));
            row.check(kept_text, seed.file + ": the drop-down text changed");
        }
        row.saw(std::to_string(refused) + " of " + std::to_string(hostile) + " hostile names refused (" +
                std::to_string(typed) + " typed key by key, the rest set as text): " + shown);
        row.check(hostile > 0, "no hostile names in the corpus");
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

  private slots:
    void init() { prepare(corpus_seeds(corpus_folder / "plain_name")); }

    void cleanup() {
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
};

int main(int argc, char** argv) {
    enter_private_mounts();
    QApplication application(argc, argv);
    InputFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "input_fault_test.moc"
