#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QtTest>
#include <atomic>
#include <memory>

#include "fault_certificates.h"
#include "fault_rows.h"
#include "install/ui/download_window.h"
#include "private_mounts.h"
#include "release_server.h"
#include "small_disk.h"
#include "store/layout.h"
#include "support/captured_output.h"
#include "support/open_launcher.h"
#include "support/report_lines.h"
#include "support/temp_folder.h"
#include "support/test_installations.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// What one installation through the window road left behind.
struct Installation {
    bool ended = false;
    std::string errors;                // standard error while it ran
    std::string log;                   // standard output while it ran
    QString window_title;              // of the download window still open after it, or empty
    std::vector<std::string> outside;  // changes outside what the installation may write
};

// The open download window, if any: the one window whose title starts "Chargement".
QString download_window_title() {
    const QList<QWidget*> windows = open_windows("Chargement", TitleMatch::prefix);
    return windows.isEmpty() ? QString() : windows.front()->windowTitle();
}

// Removes the download windows failed installations left open (closing one would end the
// program), so the next row sees only its own.
void remove_download_windows() { qDeleteAll(open_windows("Chargement", TitleMatch::prefix)); }

// A port of 127.0.0.1 that nothing listens on: bound, read, and closed again.
int closed_port() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

// `text` with every "https://localhost:<port>/quillmere/quillmere" (the server's) and
// "https://127.0.0.1:<port>/quillmere/quillmere" (a closed port's) written as "<release base>".
std::string without_server_address(std::string text) {
    const std::string path = "/quillmere/quillmere";
    for (const std::string host : {"https://localhost:", "https://127.0.0.1:"}) {
        for (std::size_t at = text.find(host); at != std::string::npos; at = text.find(host, at)) {
            const std::size_t end = text.find(path, at);
            if (end == std::string::npos) break;
            text.replace(at, end + path.size() - at, "<release base>");
        }
    }
    return text;
}

}  // namespace

// Network and download-side disk faults, each through the window road of an installation
// (start_win_download on its worker thread, as the Install button starts it) against a local
// HTTPS server, then a good installation to show the program goes on.
class NetworkFaultTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempFolder> scratch;  // certificates and archives, shared by all rows
    std::unique_ptr<FaultCertificates> certificates;
    std::unique_ptr<ReleaseServer> server;
    std::string good_archive;
    std::atomic<bool> stop_stalling{false};

    std::unique_ptr<TempFolder> temp;
    fs::path launcher;
    StoreLayout store;
    int after_count = 0;

    std::unique_ptr<TestInstallations> installations;

    void point_installations_at(const std::string& release_base) {
        InstallSettings settings{.release_base = release_base,
                                 .download = {.ca_file = certificates->ca_file, .timeouts = {}}};
        // Short enough for the suite; the program keeps its own.
        settings.download.timeouts.connect = std::chrono::seconds(5);
        settings.download.timeouts.low_speed_bytes = 1024;
        settings.download.timeouts.low_speed_period = std::chrono::seconds(1);
        installations.reset();
        installations = std::make_unique<TestInstallations>(settings);
    }
    void point_installations_at(const ReleaseServer& release_server) { point_installations_at(release_server.base()); }

    // Runs one installation through the window road and waits for it to end (bounded).
    Installation install(const std::string& name, const std::string& tag, const std::vector<std::string>& allowed) {
        const TreeSnapshot before = snapshot_tree(temp->path());
        Installation installation;
        {
            CapturedOutput errors(2);
            CapturedOutput log(1);
            start_win_download(name, tag);
            installation.ended = QTest::qWaitFor([this] { return (*installations)->idle(); }, 30000);
            QCoreApplication::processEvents();
            installation.errors = errors.text();
            installation.log = log.text();
        }
        installation.window_title = download_window_title();
        installation.outside = changes_outside(before, snapshot_tree(temp->path()), allowed);
        return installation;
    }

    // The expectations every failed installation shares.
    void check_failure(FaultRow& row, const Installation& installation) {
        row.check(installation.ended, "the installation did not end within 30 s");
        row.check(is_one_report_line(installation.errors), "report was \"" + first_line(installation.errors) + "\"");
        // The local server's address says nothing; the action and the reason do.
        const std::string shown = without_server_address(installation.errors);
        row.saw(installation.errors.empty() ? "no report" : "report: " + report_cell(shown, temp->path(), 200));
        row.check(installation.outside.empty(), "written outside: " + changes_text(installation.outside));
        row.check(!installation.window_title.isEmpty(), "the download window did not stay open");
        row.saw("window stays at \"" + installation.window_title.toStdString() + "\"");
    }

    // A good installation right after the fault: the program went on.
    void check_goes_on(FaultRow& row) {
        remove_download_windows();
        point_installations_at(*server);
        const std::string name = "after " + std::to_string(++after_count);
        const Installation after = install(name, "good", {"launcher/temp.zip", "launcher/versions/" + name});
        const bool installed = fs::exists(store.version(name) / "QUILLMERE.exe");
        row.check(after.ended && after.errors.empty() && installed,
                  "the next installation failed: " + first_line(after.errors));
        row.saw(installed ? "next installation works" : "next installation failed");
    }

    // A row whose fault lies in what `tag` gets from `release_server`.
    void network_row(const std::string& fault, const ReleaseServer& release_server, const std::string& tag) {
        FaultRow row("network", fault,
                     "one report line; nothing unpacked or written outside (a partial temp.zip may stay); the "
                     "download window stays open; the next installation works");
        point_installations_at(release_server);
        const Installation installation = install("faulty", tag, {"launcher/temp.zip"});
        check_failure(row, installation);
        row.check(!fs::exists(store.version("faulty")), "a version was installed");
        check_goes_on(row);
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // A row against a server of its own, presenting `certificate`.
    void certificate_row(const std::string& fault, const ServerCertificate& certificate) {
        ReleaseServer other(certificate.certificate, certificate.key);
        other.serve("v2.14", good_archive);
        network_row(fault, other, "v2.14");
        QVERIFY2(other.requests("v2.14") == 0, "a request got through the refused certificate");
    }

  private slots:
    void initTestCase() {
        scratch = std::make_unique<TempFolder>();
        certificates = std::make_unique<FaultCertificates>(make_fault_certificates(scratch->path() / "certificates"));
        server = std::make_unique<ReleaseServer>(certificates->good.certificate, certificates->good.key);
        write_zip(scratch->path() / "good.zip", release_members("good"));
        good_archive = read_file(scratch->path() / "good.zip");
        server->serve("good", good_archive);
    }

    void cleanupTestCase() {
        stop_stalling = true;
        server.reset();
    }

    void init() {
        temp = std::make_unique<TempFolder>();
        launcher = temp->path() / "launcher";
        make_launcher_folder(launcher);
        store = StoreLayout{launcher};
        write_file(store.version("v2.12") / "QUILLMERE.exe", "installed before");
        write_file(store.slot("kept") / "file0", "progress");
        write_file(temp->path() / "outside/keep.txt", "not the launcher's");
        open_launcher(launcher);
    }

    void cleanup() {
        installations.reset();
        close_launcher();
        temp.reset();
    }

    void connection_closes_mid_body() {
        server->handle("cut", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/zip", [this](std::size_t offset,
                                                                            httplib::DataSink& sink) {
                if (offset >= good_archive.size() / 2) return false;  // drops the connection mid-body
                return sink.write(good_archive.data() + offset, std::min<std::size_t>(1000, good_archive.size() / 2));
            });
        });
        network_row("the connection closes mid-body (no length, chunked)", *server, "cut");
    }

    void length_larger_than_body() {
        server->serve_truncated("short", good_archive, good_archive.size() * 2);
        network_row("a content-length larger than the body", *server, "short");
    }

    void server_stalls_mid_body() {
        server->serve_slowly("slow", 1u << 20);
        network_row("the server stalls mid-body (1 byte per 100 ms; low-speed limit set to 1 KiB/s over 1 s)", *server,
                    "slow");
    }

    void server_stalls_before_answering() {
        server->handle("silent", [this](const httplib::Request&, httplib::Response& response) {
            for (int i = 0; i < 100 && !stop_stalling; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            response.set_content(good_archive, "application/zip");
        });
        network_row("the server stalls before its answer (5 s; low-speed limit 1 KiB/s over 1 s)", *server, "silent");
    }

    void nothing_listens() {
        FaultRow row("network", "nothing listens at the release address (connection refused)",
                     "one report line; nothing written; the download window stays open; the next installation "
                     "works");
        const int port = closed_port();
        point_installations_at("https://127.0.0.1:" + std::to_string(port) + "/quillmere/quillmere");
        const Installation installation = install("faulty", "v2.14", {});
        check_failure(row, installation);
        check_goes_on(row);
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void redirect_loop() {
        server->redirect("loop-a", "loop-b");
        server->redirect("loop-b", "loop-a");
        network_row("a redirect loop", *server, "loop-a");
    }

    void status_500() {
        FaultRow row("network", "status 500",
                     "\"serveur down\" logged and one report line, nothing written, the window stays at "
                     "\"Chargement 0%\"; the next installation works");
        server->handle("broken", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
            response.set_content("internal error", "text/plain");
        });
        point_installations_at(*server);
        const Installation installation = install("faulty", "broken", {});
        row.check(installation.ended, "the installation did not end");
        row.check(installation.log.find("serveur down\n") != std::string::npos, "no \"serveur down\" log line");
        row.check(installation.errors.find("the server answered 500, not 200") != std::string::npos,
                  "no report of the status on standard error");
        row.check(installation.outside.empty(), "written: " + changes_text(installation.outside));
        row.check(installation.window_title == "Chargement 0%", "the window does not show \"Chargement 0%\"");
        row.saw("log: " + first_line(installation.log) + "; standard error: " +
                (installation.errors.empty() ? std::string("nothing") : first_line(installation.errors)) +
                "; nothing written; window at \"" + installation.window_title.toStdString() + "\"");
        check_goes_on(row);
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void certificate_for_another_host() {
        certificate_row("a certificate for another host name (other.example)", certificates->other_host);
    }
    void expired_certificate() { certificate_row("an expired certificate", certificates->expired); }
    void self_signed_certificate() { certificate_row("a self-signed certificate", certificates->self_signed); }

    // A fresh launcher folder on a small disk, one version installed, the main window open.
    std::unique_ptr<SmallDisk> open_launcher_on_small_disk() {
        close_launcher();
        temp = std::make_unique<TempFolder>();
        launcher = temp->path() / "launcher";
        auto disk = std::make_unique<SmallDisk>(launcher, 2u << 20, 1u << 20);
        make_launcher_folder(launcher);
        store = StoreLayout{launcher};
        write_file(store.version("v2.12") / "QUILLMERE.exe", "installed before");
        open_launcher(launcher);
        return disk;
    }

    // Installs release `tag` made of `members` as "faulty" while the disk's room runs out.
    Installation install_on_full_disk(SmallDisk& disk, const std::string& tag, const std::vector<ZipMember>& members,
                                      const std::vector<std::string>& allowed_changes) {
        write_zip(scratch->path() / (tag + ".zip"), members);
        server->serve_file(tag, scratch->path() / (tag + ".zip"));
        point_installations_at(*server);
        const SmallDisk::Limit limit = disk.limit();
        return install("faulty", tag, allowed_changes);
    }

    void disk_fills_during_download() {
        const std::unique_ptr<SmallDisk> small_disk = open_launcher_on_small_disk();
        SmallDisk& disk = *small_disk;
        FaultRow row("disk", "disk fills during the download (" + disk.method() + ", a 3 MiB archive)",
                     "one report line; nothing unpacked; nothing written outside but a partial temp.zip; the next "
                     "installation works once there is room");
        std::vector<ZipMember> members = release_members("huge");
        members.push_back({"huge/data/random.pak", pseudo_random_bytes(3u << 20, 7)});
        const Installation installation = install_on_full_disk(disk, "huge", members, {"launcher/temp.zip"});
        check_failure(row, installation);
        row.check(!fs::exists(store.versions() / "huge"), "something was unpacked");
        std::error_code size_error;
        row.saw("temp.zip left with " + std::to_string(fs::file_size(store.temp_zip(), size_error) >> 10) + " KiB");
        disk.grow(16u << 20);
        check_goes_on(row);
        row.record();
        close_launcher();  // before the disk goes away
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void disk_fills_during_unpacking() {
        const std::unique_ptr<SmallDisk> small_disk = open_launcher_on_small_disk();
        SmallDisk& disk = *small_disk;
        FaultRow row("disk", "disk fills during unpacking (" + disk.method() + ", a 6 MiB member packed small)",
                     "one report line; what was unpacked stays in versions/<tag>, nothing elsewhere; the next "
                     "installation works once there is room");
        std::vector<ZipMember> members = release_members("packed");
        members.push_back({"packed/data/zeros.pak", std::string(6u << 20, '\0')});
        const Installation installation =
            install_on_full_disk(disk, "packed", members, {"launcher/temp.zip", "launcher/versions/packed"});
        check_failure(row, installation);
        row.check(installation.log.find("fichier télécharger\n") != std::string::npos,
                  "the download itself did not complete");
        row.check(!fs::exists(store.version("faulty")), "the version was renamed although unpacking failed");
        int unpacked = 0;
        for (const auto& entry : fs::recursive_directory_iterator(store.versions() / "packed")) {
            unpacked += entry.is_regular_file() ? 1 : 0;
        }
        std::error_code size_error;
        const auto written = fs::file_size(store.versions() / "packed/data/zeros.pak", size_error);
        row.saw(std::to_string(unpacked) + " files left in versions/packed" +
                (size_error ? std::string() : ", zeros.pak cut at " + std::to_string(written >> 10) + " KiB of 6144"));
        disk.grow(16u << 20);
        check_goes_on(row);
        row.record();
        close_launcher();
        QVERIFY2(row.held(), row.seen().c_str());
    }
};

int main(int argc, char** argv) {
    enter_private_mounts();
    QApplication application(argc, argv);
    NetworkFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "network_fault_test.moc"
