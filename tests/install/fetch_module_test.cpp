/*
 * Drives installations through download windows against a test release server and checks when the
 * fetch module enters the process and what a broken one leads to. The fixture builds one launcher
 * folder, server and main window for the whole run. Each test then registers its own FetchModule
 * as the source of installations, starts a download and judges it by the window, the status line
 * and the files on disk. The test of the first load has to run before any other installation.
 */
#include <QApplication>
#include <QFile>
#include <QtTest>
#include <memory>

#include "install/ui/download_window.h"
#include "install/ui/fetch_module.h"
#include "release_server.h"
#include "shell/main_window.h"
#include "support/temp_folder.h"
#include "support/windows.h"
#include "toolkit/program_values.h"
#include "toolkit/shutdown.h"
#include "toolkit/status_line.h"

namespace fs = std::filesystem;

namespace {

// Only a safety net against a hang, generous on a loaded machine.
constexpr int hang_limit_ms = 60000;

// Linux lists a loaded library here with its path, so searching for a file name tells whether it
// is loaded. If the list can't be read the result is empty, which the closing check for libcurl
// then catches.
QByteArray mapped_files() {
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// A file where the module should be that cannot serve as one.
struct BrokenModuleRow {
    // Both the test row's label and its folder under `scratch`, so names must differ.
    const char* name;
    const char* contents;  // null: no file at all
};

const BrokenModuleRow broken_module_rows[] = {
    {"missing", nullptr},
    {"not a library", "not a shared object\n"},
};

}  // namespace

// This suite links nothing of the download code: it loads the fetch module as the program does,
// at the first installation started through a download window.
class FetchModuleTest : public QObject {
    Q_OBJECT

  private:
    TempFolder launcher;
    TempFolder scratch;
    // Built in initTestCase(), since its certificate and key don't exist earlier.
    std::unique_ptr<ReleaseServer> server;
    InstallSettings install_settings;

    // Opens a download window for `tag` as `name`, as the new version dialog's Install does.
    static QWidget* start_download(const std::string& name, const std::string& tag) {
        // The new window is recognised as the one absent from this list, so windows already open
        // can't be mistaken for it.
        const QList<QWidget*> before = open_windows("Chargement", TitleMatch::prefix);
        start_win_download(name, tag);
        for (QWidget* window : open_windows("Chargement", TitleMatch::prefix)) {
            if (!before.contains(window)) return window;
        }
        return nullptr;
    }

  private slots:
    void initTestCase() {
        make_launcher_folder(launcher.path());
        const TestCertificates certificates = make_test_certificates(scratch.path());
        server = std::make_unique<ReleaseServer>(certificates.server_cert, certificates.server_key);
        install_settings = {.release_base = server->base(),
                            .download = {.ca_file = certificates.ca_file, .timeouts = {}}};
        var_launcher_path = launcher.path();
        create_root();
        start_win_menu();
    }

    // Runs after each test, also a failed one. The registered function refers to a FetchModule
    // local to the test, so it must be replaced before another installation starts. A failed
    // download's window is still open and is deleted here.
    void cleanup() {
        set_installations({});
        set_fermer_step({});
        qDeleteAll(open_windows("Chargement", TitleMatch::prefix));
    }

    void cleanupTestCase() { server.reset(); }

    // Qt Test runs slots in the order of declaration; placed later, the two absence checks could
    // meet a module loaded by another test.
    void the_network_stack_loads_at_the_first_installation() {
        QVERIFY2(!mapped_files().contains("libcurl"), "libcurl is mapped before any installation");
        QVERIFY2(!mapped_files().contains(fetch_module_file_name), "the module is mapped before any installation");
        write_zip(scratch / "v2.14.zip", release_members("v2.14"));
        server->serve("v2.14", read_file(scratch / "v2.14.zip"));
        FetchModule installations(install_settings, {FETCH_MODULE});
        set_installations([&installations] { return installations.installations(); });

        QPointer<QWidget> window = start_download("Lazy", "v2.14");
        QVERIFY(window != nullptr);
        // The wait runs the event loop, and the QPointer turns null once the window is deleted.
        QTRY_VERIFY2_WITH_TIMEOUT(window.isNull(), "the installation ends and closes its window", hang_limit_ms);
        QVERIFY(fs::exists(launcher / "versions" / "Lazy" / "QUILLMERE.exe"));
        QCOMPARE(status_line_text(), QString("Version \"Lazy\" installée"));
        QVERIFY2(mapped_files().contains("libcurl"), "libcurl came with the module");
    }

    void a_module_that_cannot_load_fails_the_installation_in_its_window_data() {
        QTest::addColumn<int>("row");
        for (int row = 0; row < int(std::size(broken_module_rows)); ++row) {
            QTest::newRow(broken_module_rows[row].name) << row;
        }
    }

    void a_module_that_cannot_load_fails_the_installation_in_its_window() {
        QFETCH(int, row);
        const BrokenModuleRow& broken = broken_module_rows[row];
        // For the missing module not even the folder is created.
        const fs::path module = scratch / broken.name / fetch_module_file_name;
        if (broken.contents != nullptr) {
            fs::create_directories(module.parent_path());
            write_file(module, broken.contents);
        }
        FetchModule installations(install_settings, {module});
        set_installations([&installations] { return installations.installations(); });

        QPointer<QWidget> window = start_download("Never", "v2.14");
        QVERIFY(window != nullptr);
        // Checked without waiting: the failure is already shown when start_download() returns.
        QCOMPARE(window->windowTitle(), QString(download_failed_title));
        QVERIFY2(status_line_text().startsWith("Installation échouée"), qPrintable(status_line_text()));
        // Naming the module file tells this failure from one of the download itself.
        QVERIFY2(status_line_text().contains(fetch_module_file_name), qPrintable(status_line_text()));
        QVERIFY(!fs::exists(launcher / "versions" / "Never"));
    }
};

QTEST_MAIN(FetchModuleTest)
#include "fetch_module_test.moc"
