/*
 * Runs installations against faulty release servers, refused certificates, full disks and
 * malformed archives, and checks what the user, the logs and the folders show afterwards. A
 * typical test teaches the shared local HTTPS server an answer for a tag, points the installation
 * settings at it, then starts an installation and waits for it while both output streams are
 * captured and the temp folder is compared before and after. The resulting Installation goes
 * through the common failure checks, and many rows then run a good installation in the same
 * process. The server, its certificates and the archives last for the whole run, while the
 * launcher folder and its open window are made anew for each test. Settings must be pointed at a
 * server before an installation starts, and a row is recorded before the verdict macro, which
 * leaves the function on failure.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <memory>

#include "archive/zip_records.h"
#include "fault_certificates.h"
#include "fault_rows.h"
#include "handmade_zip.h"
#include "install/install_pipeline.h"
#include "install/ui/download_window.h"
#include "platform/same_volume.h"
#include "private_mounts.h"
#include "release_server.h"
#include "small_disk.h"
#include "status_line_seen.h"
#include "store/folder_ops.h"
#include "store/layout.h"
#include "store/version_record.h"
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
    // Stays false when the wait ran into installation_limit. The other fields are filled in even
    // then, so a hung installation still shows what it had printed so far.
    bool ended = false;
    std::string errors;                // standard error while it ran
    std::string log;                   // standard output while it ran
    QString window_title;              // of the download window still open after it, or empty
    std::vector<std::string> outside;  // changes outside what the installation may write
    // Read from the label of the failed window itself. It keeps its default value when no download
    // window carries the failed title.
    StatusLineSeen status;             // what its window says when it failed
};

// The open download window, if any: the one window whose title starts "Chargement".
QString download_window_title() {
    // The front window stands for all of them, so the answer describes one installation only while
    // a single download window is open. That is why check_goes_on clears the windows of a failed
    // row before it installs again.
    const QList<QWidget*> windows = open_windows("Chargement", TitleMatch::prefix);
    return windows.isEmpty() ? QString() : windows.front()->windowTitle();
}

// What the download window that failed says, and whether it shows it whole; the status line
// says the same, unless an installation queued behind it ended since.
StatusLineSeen failed_window_line() {
    // Windows still downloading share the title prefix, so the exact failed title and the presence
    // of the label pick out the right one. The label's text equals its full line only when nothing
    // was cut to fit, and that comparison becomes the `whole` flag.
    for (QWidget* window : open_windows("Chargement", TitleMatch::prefix)) {
        const auto* failure = window->findChild<WrappedLineLabel*>("download_failure");
        if (window->windowTitle() == download_failed_title && failure != nullptr) {
            return {failure->line().toStdString(), failure->text() == failure->line()};
        }
    }
    return {};
}

// Removes the download windows failed installations left open (closing one would end the
// program), so the next row sees only its own.
void remove_download_windows() { qDeleteAll(open_windows("Chargement", TitleMatch::prefix)); }

// A port of 127.0.0.1 that nothing listens on: bound, read, and closed again.
int closed_port() {
    // The address is zero-initialised, so the port asked for is 0 and the kernel picks a free one.
    // getsockname then tells which one it was, in network byte order, hence ntohs at the end.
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
        // The search resumes at the place just replaced. The replacement text contains neither
        // host, so the loop moves forward and ends.
        for (std::size_t at = text.find(host); at != std::string::npos; at = text.find(host, at)) {
            // A host with no release path after it stays as it is. The loop has to stop there,
            // since searching again from the same place would find the same host for ever.
            const std::size_t end = text.find(path, at);
            if (end == std::string::npos) break;
            text.replace(at, end + path.size() - at, "<release base>");
        }
    }
    return text;
}

}  // namespace

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, so the enum has to be
// declared to it, at global scope and ahead of the class that uses it as a column.
Q_DECLARE_METATYPE(StreamPace)

// Network and download-side disk faults, each through the window road of an installation
// (start_win_download on its worker thread, as the Install button starts it) against a local
// HTTPS server, then a good installation to show the program goes on.
class NetworkFaultTest : public QObject {
    Q_OBJECT

  private:
    // How long an installation may take before it counts as hung: each ends within seconds.
    static constexpr std::chrono::seconds installation_limit{60 * QUILLMERE_TEST_TIME_SCALE};

    // An installation leaves 64 MiB of its disk free: a tmpfs given back room for the next one
    // gets that and more.
    static constexpr std::uintmax_t room_for_the_next_installation = 256u << 20;

    // Declared ahead of the certificates and the server that use its files. Members are destroyed
    // in reverse order, so the folder outlasts both.
    std::unique_ptr<TempFolder> scratch;  // certificates and archives, shared by all rows
    std::unique_ptr<FaultCertificates> certificates;
    std::unique_ptr<ReleaseServer> server;
    std::string good_archive;
    // Ends the waiting handler of the silent server when the whole run is over, even if its own
    // row never got as far as setting stalled_row_over. Both flags are atomic because the test's
    // thread sets them while a server thread polls them.
    std::atomic<bool> stop_stalling{false};
    std::atomic<bool> stalled_row_over{false};

    std::unique_ptr<TempFolder> temp;
    fs::path launcher;
    StoreLayout store;
    // Not reset between tests. It gives the good installation that follows a fault a name of its
    // own, "after 1", "after 2" and so on.
    int after_count = 0;

    // Holds the settings that later installations use, and tells when they are idle. It is
    // replaced as a whole whenever the server or the timing changes, so nothing may be running at
    // that moment.
    std::unique_ptr<TestInstallations> installations;

    // Replaces the installations object with one built for this release address. The defaults are
    // a low-speed period of one second and unpacking alongside the download. Since each call
    // builds the settings afresh, a row that asked for another pace or period leaves nothing
    // behind for the next caller.
    void point_installations_at(const std::string& release_base,
                                std::chrono::seconds low_speed_period = std::chrono::seconds(1),
                                StreamPace pace = StreamPace::alongside) {
        InstallSettings settings{.release_base = release_base,
                                 .download = {.ca_file = certificates->ca_file, .timeouts = {}},
                                 .stream_pace = pace};
        // Short enough for the suite; the program keeps its own. The low-speed limit is the program's.
        settings.download.timeouts.connect = std::chrono::seconds(5);
        settings.download.timeouts.low_speed_period = low_speed_period;
        // Retries stay on, as in the program, with pauses that keep the suite short.
        settings.download.retries.pauses = {std::chrono::milliseconds(0), std::chrono::milliseconds(50),
                                            std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
        // make_unique alone would build the new object before the assignment destroyed the old
        // one. Resetting first makes sure the two never exist together.
        installations.reset();
        installations = std::make_unique<TestInstallations>(settings);
    }
    // Takes the address from the server object, whose port is chosen at run time. The server has
    // to outlive the installations pointed at it. certificate_row can use a local server because
    // check_goes_on points back at the shared one before that local goes away.
    void point_installations_at(const ReleaseServer& release_server,
                                std::chrono::seconds low_speed_period = std::chrono::seconds(1),
                                StreamPace pace = StreamPace::alongside) {
        point_installations_at(release_server.base(), low_speed_period, pace);
    }

    // Runs one installation through the window road and waits for it to end (bounded).
    Installation install(const std::string& name, const std::string& tag, const std::vector<std::string>& allowed) {
        // A queue of one, so single and queued installations share the same waiting and checking.
        return install_in_turn({{name, tag}}, allowed);
    }

    // Asks for installations of (name, tag) one right after the other, as the Install buttons of
    // several dialogs would, and waits for all of them to end (bounded).
    Installation install_in_turn(const std::vector<std::pair<std::string, std::string>>& names_and_tags,
                                 const std::vector<std::string>& allowed) {
        return run_installations(
            [&] {
                // The requests follow each other with no wait between them, so a later one is
                // asked for while an earlier one may still be running. The wait for all of them
                // lies in run_installations.
                for (const auto& [name, tag] : names_and_tags) start_win_download(name, tag);
            },
            allowed);
    }

    // Runs what `start` starts (the window road) and waits for every installation to end (bounded).
    Installation run_installations(const std::function<void()>& start, const std::vector<std::string>& allowed) {
        // Taken before anything starts, so files a test prepared earlier do not count as changes.
        // It covers the whole temp folder, including what lies beside the launcher folder.
        const TreeSnapshot before = snapshot_tree(temp->path());
        Installation installation;
        {
            // File descriptors 2 and 1 are captured for this block alone. Their text has to be
            // copied out before the closing brace, where the two objects end and later test output
            // goes to the real streams again.
            CapturedOutput errors(2);
            CapturedOutput log(1);
            start();
            // qWaitFor takes its limit as an int of milliseconds: with a time scale of 1 the 60
            // seconds become 60000.
            const auto limit = static_cast<int>(std::chrono::milliseconds(installation_limit).count());
            // qWaitFor keeps the event loop turning while it polls. A blocking wait would freeze
            // the windows, and anything the worker thread hands over to the GUI thread would never
            // arrive.
            installation.ended = QTest::qWaitFor([this] { return (*installations)->idle(); }, limit);
            // The queue can turn idle while events posted at its end are still waiting. Handling
            // them now lets a window close or change its title before it is examined below.
            QCoreApplication::processEvents();
            installation.errors = errors.text();
            installation.log = log.text();
        }
        // Looked at after the final events were handled. An empty title here means that no
        // download window stayed open, which is how the success rows recognise that theirs closed.
        installation.window_title = download_window_title();
        installation.status = failed_window_line();
        // Changes under the `allowed` paths are left out, so what remains is what the installation
        // had no business touching. The paths are relative to the temp folder, which is why they
        // start with "launcher/".
        installation.outside = changes_outside(before, snapshot_tree(temp->path()), allowed);
        return installation;
    }

    // The expectations every failed installation shares; the player reads a line that holds
    // `expected`, whole.
    void check_failure(FaultRow& row, const Installation& installation,
                       std::string_view expected = "Installation échouée. ") {
        // A hang is one failed expectation among others. The checks below still run on what was
        // captured, so the row shows how far the installation got.
        row.check(installation.ended,
                  "the installation did not end within " + std::to_string(installation_limit.count()) + " s");
        row.check(is_one_report_line(installation.errors), "report was \"" + first_line(installation.errors) + "\"");
        // The local server's address says nothing; the action and the reason do.
        const std::string shown = without_server_address(installation.errors);
        row.saw(installation.errors.empty() ? "no report" : "report: " + report_cell(shown, temp->path(), 200));
        row.check(installation.outside.empty(), "written outside: " + changes_text(installation.outside));
        row.check(!installation.window_title.isEmpty(), "the download window did not stay open");
        // An empty title passes here because the check above has already reported the missing
        // window. One fault thus gives one message instead of two.
        row.check(installation.window_title.isEmpty() || installation.window_title == download_failed_title,
                  "the download window does not say that it failed");
        row.saw("window stays at \"" + installation.window_title.toStdString() + "\"");
        // The default text for `expected` is just the opening common to failures. Rows that know
        // the reason pass a more precise part of the sentence.
        row.saw_player_line(installation.status.line, temp->path(), expected);
        row.check(installation.status.whole, "the player's line shows cut");
    }

    // A good installation right after the fault: the program went on.
    void check_goes_on(FaultRow& row) {
        remove_download_windows();
        // Points back at the shared server, since the faulty row may have used a server of its
        // own, a closed port, or another pace and low-speed period.
        point_installations_at(*server);
        const std::string name = "after " + std::to_string(++after_count);
        const Installation after = install(
            name, "good",
            {"launcher/temp.zip", "launcher/versions/" + name, "launcher/versions/" + name + ".quillmere-record"});
        // Looks for the program file in the installed version as well as for an empty report,
        // since an installation that quietly did nothing would leave the errors empty too.
        const bool installed = fs::exists(store.version(name) / "QUILLMERE.exe");
        row.check(after.ended && after.errors.empty() && installed,
                  "the next installation failed: " + first_line(after.errors));
        row.saw(installed ? "next installation works" : "next installation failed");
    }

    // A row whose fault lies in what `tag` gets from `release_server`.
    // `ended` runs once the faulty installation ended, before the next one.
    void network_row(
        const std::string& fault, const ReleaseServer& release_server, const std::string& tag,
        const std::function<void()>& ended = [] {}) {
        // The row collects checks and observations instead of stopping at the first failure. What
        // was seen is therefore complete when it is recorded at the end.
        FaultRow row("network", fault,
                     "one report line; nothing unpacked or written outside (a partial temp.zip may stay); the "
                     "download window stays open; the next installation works");
        point_installations_at(release_server);
        const Installation installation = install("faulty", tag, {"launcher/temp.zip"});
        // Runs before the good installation so a handler still waiting in the shared server can
        // let go of its thread first. The default does nothing.
        ended();
        check_failure(row, installation);
        row.check(!fs::exists(store.version("faulty")), "a version was installed");
        check_goes_on(row);
        row.record();
        // Comes after record() because QVERIFY2 returns from the function on failure, and the row
        // would otherwise be missing from the results exactly when it matters. It leaves only this
        // helper, so a caller such as certificate_row carries on with its own check.
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // A row against a server of its own, presenting `certificate`.
    void certificate_row(const std::string& fault, const ServerCertificate& certificate) {
        // Lives for this row alone, as a server's certificate is fixed when it is made. The
        // archive served is the good one, so nothing but the certificate can be the cause of the
        // failure.
        ReleaseServer other(certificate.certificate, certificate.key);
        other.serve("v2.14", good_archive);
        network_row(fault, other, "v2.14");
        // A certificate is judged during the TLS handshake, before any HTTP request is sent. A
        // count above zero would mean the client went on talking to a server it should have
        // refused, even if the installation failed later for some other reason.
        QVERIFY2(other.requests("v2.14") == 0, "a request got through the refused certificate");
    }

  private slots:
    // Builds in order of need: the folder, then the certificates inside it, then the server that
    // presents the good one. The archive is read back into memory because several rows serve the
    // same bytes damaged or cut short.
    void initTestCase() {
        scratch = std::make_unique<TempFolder>();
        certificates = std::make_unique<FaultCertificates>(make_fault_certificates(scratch->path() / "certificates"));
        server = std::make_unique<ReleaseServer>(certificates->good.certificate, certificates->good.key);
        write_zip(scratch->path() / "good.zip", release_members("good"));
        good_archive = read_file(scratch->path() / "good.zip");
        server->serve("good", good_archive);
    }

    void cleanupTestCase() {
        // Set before the server is destroyed. A handler still looping in the silent row would
        // otherwise have nothing to end it while the server shuts down.
        stop_stalling = true;
        server.reset();
    }

    // Plants an installed version, a saved slot and a file beside the launcher folder before the
    // window opens. None of them is on a row's list of allowed changes, so a fault that damages
    // one shows up as a change outside.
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
        // The installations go first, then the launcher window, and the folder last, so nothing
        // that works with the folder is left when it is removed.
        installations.reset();
        close_launcher();
        temp.reset();
    }

    void connection_closes_mid_body() {
        // With chunked encoding there is no stated length to compare the body with. The missing
        // end of the chunk sequence is all that tells the client the body is incomplete.
        server->handle("cut", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/zip", [this](std::size_t offset,
                                                                            httplib::DataSink& sink) {
                if (offset >= good_archive.size() / 2) return false;  // drops the connection mid-body
                // A call starts below half the archive and sends at most half of it, so it cannot
                // read past the end. For an archive of 10000 bytes the pieces start at 0, 1000, up
                // to 4000, and the call at 5000 drops the connection.
                return sink.write(good_archive.data() + offset, std::min<std::size_t>(1000, good_archive.size() / 2));
            });
        });
        network_row("the connection closes mid-body (no length, chunked)", *server, "cut");
    }

    void connection_drops_at_ninety_percent() {
        FaultRow row("network", "the connection drops at 90 % of the body (the server answers Range, with an ETag)",
                     "tried again at once for the rest, one log line for the retry; installed with no second click; "
                     "only the last tenth asked for again");
        std::vector<ZipMember> members = release_members("dropped");
        // Pseudo-random bytes hardly compress, so the archive stays above 1 MiB and its last tenth
        // is about 100 KiB. Compressible filler would shrink the archive and leave little to
        // resume.
        members.push_back({"dropped/data/random.pak", pseudo_random_bytes(1u << 20, 11)});
        write_zip(scratch->path() / "dropped.zip", members);
        const std::string archive = read_file(scratch->path() / "dropped.zip");
        // Doubles as the offset the retry must ask for: cut after 900 of 1000 bytes, the client
        // already holds bytes 0 to 899 and asks for "bytes=900-".
        const std::size_t cut = archive.size() * 9 / 10;
        // The first answer stops at `cut` and the second, with no cut given, is complete. Both
        // carry the same ETag, so the bytes kept from the first still belong to the body of the
        // second.
        server->serve_answers("dropped", {{archive, "\"dropped\"", "", cut}, {archive, "\"dropped\"", "", {}}},
                              RangeSupport::honoured);
        point_installations_at(*server);
        const Installation installation =
            install("dropped", "dropped",
                    {"launcher/temp.zip", "launcher/versions/dropped", "launcher/versions/dropped.quillmere-record"});
        const fs::path installed_member = store.version("dropped") / "data/random.pak";
        // Existence is tested first so that a missing file gives a failed check and is not read.
        // Comparing the whole member shows that the two parts were joined at the right byte.
        const bool installed = fs::exists(installed_member) && read_file(installed_member) == members.back().content;
        row.check(installation.ended && installation.errors.empty() && installed,
                  "not installed: " + first_line(installation.errors));
        const std::vector<SeenRequest> seen = server->requests_seen("dropped");
        // Exactly two requests are expected. Any other count leaves this empty, and the check
        // below fails without reading past the end of the list.
        const std::string rest_asked = seen.size() == 2 ? seen[1].range : "";
        row.check(rest_asked == "bytes=" + std::to_string(cut) + "-", "the retry did not ask for the last tenth");
        const std::size_t retry_line = installation.log.find("téléchargement interrompu à ");
        row.check(retry_line != std::string::npos, "no log line for the retry");
        row.check(installation.window_title.isEmpty(), "the download window did not close");
        // The log line is cut out only if it was found, since substr throws when its start is
        // npos. A line without a newline at its end is still fine: the huge length that results is
        // clamped to the rest of the text.
        row.saw(std::to_string(seen.size()) + " requests, the second for \"" + rest_asked + "\"; log: \"" +
                (retry_line == std::string::npos
                     ? std::string()
                     : installation.log.substr(retry_line, installation.log.find('\n', retry_line) - retry_line)) +
                "\"; " + (installed ? "installed" : "not installed"));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // Every try of a download cut short, then "Réessayer" in the failed window, against the same
    // release or a changed one.
    void retry_row(bool release_changes) {
        // The row has two halves: an installation that uses up its tries and leaves a partial
        // temp.zip, then a click on the button in that failed window. `release_changes` affects
        // just the last answer served and what is expected of it.
        FaultRow row("network",
                     std::string("the connection drops on every try (ETag), then Réessayer; ") +
                         (release_changes ? "the release changed meanwhile (another ETag)" : "the same release"),
                     release_changes ? "Réessayer asks for the rest (If-Range on the ETag kept), takes the new "
                                       "release whole and installs it"
                                     : "Réessayer asks only for the rest (Range from the bytes temp.zip holds, "
                                       "If-Range on their ETag) and installs");
        // The server is shared by both variants, so each has a tag of its own. Otherwise
        // requests_seen would mix their requests and the counts below would be wrong.
        const std::string tag = release_changes ? "reessayer-changed" : "reessayer-same";
        std::vector<ZipMember> members = release_members(tag);
        members.push_back({tag + "/data/random.pak", pseudo_random_bytes(256u << 10, 12)});
        write_zip(scratch->path() / (tag + ".zip"), members);
        const std::string archive = read_file(scratch->path() / (tag + ".zip"));
        // Copied before the member is overwritten on the next line. From then on members.back()
        // holds the new release's bytes, and this is what the unchanged release must install.
        const std::string first_pak = members.back().content;
        members.back().content = pseudo_random_bytes(256u << 10, 13);
        write_zip(scratch->path() / (tag + "-new.zip"), members);
        const std::string changed = read_file(scratch->path() / (tag + "-new.zip"));
        // A fifth, then four fifths, then cuts that bring nothing more until no try is left; the
        // answer after those is Réessayer's.
        const std::size_t kept = archive.size() * 4 / 5;
        // Six cut answers in all, one here and five from the loop. The number has to match the
        // tries the client makes with the pauses set in point_installations_at: if it gave up
        // sooner, the click would meet another cut answer instead of the final one.
        std::vector<CutAnswer> answers{{archive, "\"x\"", "", archive.size() / 5}};
        for (int cut = 0; cut < 5; ++cut) answers.push_back({archive, "\"x\"", "", kept});
        // Counted before the final answer is added, so it is 6. It later serves as the index of
        // the button's request, the seventh.
        const std::size_t failed_tries = answers.size();
        answers.push_back({release_changes ? changed : archive, release_changes ? "\"y\"" : "\"x\"", "", {}});
        server->serve_answers(tag, answers, RangeSupport::honoured);
        point_installations_at(*server);

        // The failed installation may leave temp.zip.resume besides the partial archive. That
        // record keeps the ETag which the later request sends as If-Range.
        const Installation failed = install("resumed", tag, {"launcher/temp.zip", "launcher/temp.zip.resume"});
        check_failure(row, failed);
        std::error_code size_error;
        // The error_code overload returns the largest value of its type when the file is missing,
        // which cannot equal `kept`. The check then fails without an exception.
        row.check(fs::file_size(store.temp_zip(), size_error) == kept, "temp.zip does not hold the bytes received");
        // value(0) gives a null pointer when no window has the failed title, and the checks below
        // handle that. QPointer also turns null by itself should the window be deleted.
        QPointer<QWidget> window = open_windows(download_failed_title).value(0);
        auto* retry = window ? window->findChild<QAbstractButton*>("download_retry") : nullptr;
        row.check(retry != nullptr && retry->isVisible(), "the failed window has no Réessayer button");
        if (retry != nullptr) {
            // The click happens inside run_installations, so the snapshot is taken and the output
            // captured before the second download begins.
            const Installation again =
                run_installations([retry] { retry->click(); },
                                  {"launcher/temp.zip", "launcher/temp.zip.resume", "launcher/versions/resumed",
                                   "launcher/versions/resumed.quillmere-record"});
            const std::vector<SeenRequest> seen = server->requests_seen(tag);
            // Indexes the list only if it has exactly seven entries. Otherwise an empty request is
            // examined, and the check on its range fails.
            const SeenRequest asked = seen.size() == failed_tries + 1 ? seen[failed_tries] : SeenRequest{};
            // The request is the same in both variants, as the client cannot know yet that the
            // release changed. If-Range makes the server decide: with "x" still current it sends
            // the rest, and with "y" it sends the whole new body.
            row.check(asked.range == "bytes=" + std::to_string(kept) + "-" && asked.if_range == "\"x\"",
                      "Réessayer did not ask for the rest of the bytes kept");
            const fs::path installed_member = store.version("resumed") / "data/random.pak";
            // Compares both the installed member and the finished temp.zip. In the changed
            // variant, joining the old first four fifths to new bytes would show in the archive
            // even if the member compared happened to come out right.
            const bool installed =
                fs::exists(installed_member) &&
                read_file(installed_member) == (release_changes ? members.back().content : first_pak) &&
                read_file(store.temp_zip()) == (release_changes ? changed : archive);
            row.check(again.ended && again.errors.empty() && installed,
                      "not installed as the last answer's release: " + first_line(again.errors));
            // A record left beside a complete archive could make a later download believe there
            // was something to resume.
            row.check(!fs::exists(store.temp_zip_record()), "the record of a complete body stayed");
            row.check(again.window_title.isEmpty(), "the download window did not close");
            const char* line =
                release_changes ? "le téléchargement reprend depuis le début" : "le téléchargement reprend à ";
            row.check(again.log.find(line) != std::string::npos, std::string("no log line \"") + line + "\"");
            row.saw(std::to_string(seen.size()) + " requests, the last for \"" + asked.range + "\" If-Range " +
                    asked.if_range + "; " + (fs::exists(installed_member) ? "installed" : "not installed"));
        }
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void reessayer_resumes_the_same_release() { retry_row(false); }

    void reessayer_takes_a_changed_release_whole() { retry_row(true); }

    void length_larger_than_body() {
        // Announces twice the bytes it sends, so here the Content-Length betrays the missing part.
        // In the chunked row there was no length to go by.
        server->serve_truncated("short", good_archive, good_archive.size() * 2);
        network_row("a content-length larger than the body", *server, "short");
    }

    void server_stalls_mid_body() {
        // One byte per 100 ms is 10 bytes per second, far below 1 KiB/s. The whole 1 MiB would
        // take about 29 hours, so an installation that ends within its limit must have been
        // stopped by the low-speed check.
        server->serve_slowly("slow", 1u << 20);
        network_row("the server stalls mid-body (1 byte per 100 ms; low-speed limit set to 1 KiB/s over 1 s)", *server,
                    "slow");
    }

    void server_stalls_before_answering() {
        // Silent until the installation gave up: only the client's limit can end it.
        stalled_row_over = false;
        server->handle("silent", [this](const httplib::Request&, httplib::Response& response) {
            while (!stop_stalling && !stalled_row_over) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            response.set_content(good_archive, "application/zip");
        });
        // The callback frees the handler once the installation has ended. Until then no byte of an
        // answer exists, so the row shows that the limit also covers the wait for the first one.
        network_row("the server stalls before its answer (until the client gives up; low-speed limit 1 KiB/s over 1 s)",
                    *server, "silent", [this] { stalled_row_over = true; });
    }

    void server_drips_with_an_installation_queued() {
        FaultRow row("network",
                     "the server drips 2 bytes per second (the program's low-speed limit of 1 KiB/s, its period "
                     "shortened to 3 s), a second installation asked for right after",
                     "the dripping installation fails with one report line, its window stays open; the one queued "
                     "behind it then runs and installs");
        // One byte per 500 ms. At that rate 1 MiB would take about six days, so the queued
        // installation gets its turn only if the first one is given up.
        server->serve_slowly("drip", 1u << 20, std::chrono::milliseconds(500));
        // Long enough that curl's speed, averaged over it, stays at 2 bytes per second.
        point_installations_at(*server, std::chrono::seconds(3));
        const auto started = std::chrono::steady_clock::now();
        // One Installation covers both, so its errors must hold exactly one report, from the
        // dripping one. The queued one writes none, and its own window closes, which leaves the
        // failed window as the one found.
        const Installation installation = install_in_turn(
            {{"dripping", "drip"}, {"queued", "good"}},
            {"launcher/temp.zip", "launcher/versions/queued", "launcher/versions/queued.quillmere-record"});
        // Measured for the record only. No check depends on it, so a slow machine does not fail
        // the row on its account.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        check_failure(row, installation);
        row.check(!fs::exists(store.version("dripping")), "the dripping release was installed");
        const bool queued_ran = fs::exists(store.version("queued") / "QUILLMERE.exe");
        row.check(queued_ran, "the queued installation did not install");
        row.saw(std::string(installation.ended ? "both ended" : "still running") + " after " + std::to_string(seconds) +
                " s; the queued one " + (queued_ran ? "installed" : "did not install"));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void nothing_listens() {
        FaultRow row("network", "nothing listens at the release address (connection refused)",
                     "one report line; nothing written; the download window stays open; the next installation "
                     "works");
        const int port = closed_port();
        // Uses the same release path as the real server, so without_server_address can shorten
        // this address in the report too.
        point_installations_at("https://127.0.0.1:" + std::to_string(port) + "/quillmere/quillmere");
        // Nothing at all may change on disk, not even temp.zip, since no byte of a body ever
        // arrives.
        const Installation installation = install("faulty", "v2.14", {});
        check_failure(row, installation, "La connexion au serveur a échoué");
        check_goes_on(row);
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void redirect_loop() {
        // The two tags answer with each other, so the chain has no end of its own. The client has
        // to give up by itself, or the row fails as an installation that did not end.
        server->redirect("loop-a", "loop-b");
        server->redirect("loop-b", "loop-a");
        network_row("a redirect loop", *server, "loop-a");
    }

    void status_500() {
        FaultRow row("network", "status 500",
                     "\"serveur down\" logged and one report line, nothing written, the window stays open and "
                     "says that it failed; the next installation works");
        // The answer carries a body on purpose. With nothing on the allowed list below, writing
        // "internal error" into temp.zip as though it were an archive would fail the row.
        server->handle("broken", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
            response.set_content("internal error", "text/plain");
        });
        point_installations_at(*server);
        const Installation installation = install("faulty", "broken", {});
        // The checks are written out here instead of going through check_failure, because this
        // fault also has to leave a line on standard output, and its report must name the status
        // received.
        row.check(installation.ended, "the installation did not end");
        row.check(installation.log.find("serveur down\n") != std::string::npos, "no \"serveur down\" log line");
        row.check(installation.errors.find("the server answered 500, not 200") != std::string::npos,
                  "no report of the status on standard error");
        row.check(installation.outside.empty(), "written: " + changes_text(installation.outside));
        row.check(installation.window_title == download_failed_title, "the window does not say that it failed");
        row.saw("log: " + first_line(installation.log) + "; standard error: " +
                (installation.errors.empty() ? std::string("nothing") : first_line(installation.errors)) +
                "; nothing written; window at \"" + installation.window_title.toStdString() + "\"");
        row.saw_player_line(installation.status.line, temp->path(),
                            "Installation échouée. Le serveur a répondu 500 au lieu de fournir la version");
        check_goes_on(row);
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void certificate_for_another_host() {
        certificate_row("a certificate for another host name (other.example)", certificates->other_host);
    }
    void expired_certificate() { certificate_row("an expired certificate", certificates->expired); }
    void self_signed_certificate() { certificate_row("a self-signed certificate", certificates->self_signed); }

    // A fresh launcher folder on a small disk (a tmpfs of `tmpfs_bytes`, or a file size limit of
    // 1 MiB), one version installed, the main window open.
    std::unique_ptr<SmallDisk> open_launcher_on_small_disk(std::uintmax_t tmpfs_bytes = 2u << 20) {
        // init() has already opened the launcher in an ordinary folder. That window must be closed
        // before its folder is replaced.
        close_launcher();
        temp = std::make_unique<TempFolder>();
        launcher = temp->path() / "launcher";
        // The disk is put in place at the launcher's path before the folder is filled. Doing it
        // afterwards would cover the libraries just made with an empty file system.
        auto disk = std::make_unique<SmallDisk>(launcher, tmpfs_bytes, 1u << 20);
        make_launcher_folder(launcher);
        store = StoreLayout{launcher};
        write_file(store.version("v2.12") / "QUILLMERE.exe", "installed before");
        open_launcher(launcher);
        // The caller owns the disk and must close the launcher before letting it go, which is why
        // the rows that use it call close_launcher ahead of their final QVERIFY2.
        return disk;
    }

    // Writes release `tag` made of `members` for install_on_full_disk; returns the archive's size.
    std::uintmax_t write_release(const std::string& tag, const std::vector<ZipMember>& members) {
        write_zip(scratch->path() / (tag + ".zip"), members);
        return fs::file_size(scratch->path() / (tag + ".zip"));
    }

    // Installs release `tag`, written by write_release, as "faulty" while the disk's room runs out.
    // `pace` fixes how far the unpacking got alongside the download when the download ends.
    Installation install_on_full_disk(SmallDisk& disk, const std::string& tag,
                                      const std::vector<std::string>& allowed_changes,
                                      StreamPace pace = StreamPace::alongside) {
        // The archive is served from the scratch folder, which lies outside the small disk. Only
        // the installation's own copy takes up room there.
        server->serve_file(tag, scratch->path() / (tag + ".zip"));
        point_installations_at(*server, std::chrono::seconds(1), pace);
        // Kept in a variable so the limit holds until the installation has ended and is lifted on
        // return. The good installation that follows runs without it.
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
        // Random bytes keep the archive at about 3 MiB, more than the 2 MiB tmpfs and also more
        // than the 1 MiB file size limit. The download itself therefore fails with either method.
        members.push_back({"huge/data/random.pak", pseudo_random_bytes(3u << 20, 7)});
        write_release("huge", members);
        const Installation installation = install_on_full_disk(disk, "huge", {"launcher/temp.zip"});
        check_failure(row, installation);
        row.check(!fs::exists(store.versions() / "huge"), "something was unpacked");
        std::error_code size_error;
        row.saw("temp.zip left with " + std::to_string(fs::file_size(store.temp_zip(), size_error) >> 10) + " KiB");
        // The next installation also has to leave 64 MiB free, which a disk of 2 MiB could not do
        // even when empty.
        disk.grow(room_for_the_next_installation);
        check_goes_on(row);
        row.record();
        close_launcher();  // before the disk goes away
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // The files in temp.unpack, which an unpacking cut short leaves.
    int files_in_staging() const {
        int unpacked = 0;
        std::error_code walk_error;
        // The error_code forms make a missing temp.unpack count as 0 files instead of throwing. A
        // walk that fails midway stops there and returns what it had counted.
        for (fs::recursive_directory_iterator entry(store.temp_unpack(), walk_error), end; !walk_error && entry != end;
             entry.increment(walk_error)) {
            unpacked += entry->is_regular_file() ? 1 : 0;
        }
        return unpacked;
    }

    // Where a file size limit stands in for a small disk, a member larger than it fails while it
    // is written, wherever the stream stood.
    void disk_fills_during_unpacking_row(SmallDisk& disk) {
        FaultRow row("disk", "disk fills during unpacking (" + disk.method() + ", a 6 MiB member packed small)",
                     "one report line; nothing new in versions; the next installation clears temp.unpack and works "
                     "once there is room");
        std::vector<ZipMember> members = release_members("packed");
        // Six MiB of zeros pack into a few KiB. The archive passes under the 1 MiB file size
        // limit, and the limit is met only when the member is written out.
        members.push_back({"packed/data/zeros.pak", std::string(6u << 20, '\0')});
        write_release("packed", members);
        const Installation installation = install_on_full_disk(
            disk, "packed", {"launcher/temp.zip", "launcher/temp.unpack"}, StreamPace::every_member);
        check_failure(row, installation);
        // The log line shows that the fault struck after the download. Without this check, a
        // download that failed early would pass for the case meant here.
        row.check(installation.log.find("fichier télécharger\n") != std::string::npos,
                  "the download itself did not complete");
        // This is the system's text for a write beyond the file size limit, and it differs from
        // the one for a full disk. It proves that the limit caused the failure.
        row.check(installation.errors.find("File too large") != std::string::npos, "not refused for the file's size");
        row.saw(std::to_string(files_in_staging()) + " files left in temp.unpack, none in versions");
        disk.grow(room_for_the_next_installation);
        check_goes_on(row);
        row.check(!fs::exists(store.temp_unpack()), "the next installation left the partial unpack");
        row.record();
        close_launcher();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // Many small files take far more of a disk than their bytes: a whole block each. The room
    // check counts the blocks, so it refuses the archive however far the unpacking alongside the
    // download had got; each pace is a row of its own.
    void disk_fills_during_unpacking_data() {
        // QTest pairs this function with the test of the same name without "_data" and runs that
        // test once for each row added here. Renaming one means renaming the other.
        QTest::addColumn<StreamPace>("pace");
        QTest::addColumn<QString>("stream");
        QTest::newRow("held") << StreamPace::after_download << QString("the stream held until the download completed");
        QTest::newRow("ahead") << StreamPace::every_member
                               << QString("the stream ahead: every member it could place unpacked first");
    }

    void disk_fills_during_unpacking() {
        QFETCH(StreamPace, pace);
        QFETCH(QString, stream);
        // Of these 80 MiB, 64 must stay free, so the installation has roughly 16 MiB to use. The
        // archive fits in that, but its unpacked files do not.
        const std::unique_ptr<SmallDisk> small_disk = open_launcher_on_small_disk(80u << 20);
        SmallDisk& disk = *small_disk;
        if (!disk.is_tmpfs()) {
            // A file size limit knows nothing of blocks, so the other kind of row stands in. It
            // sets its own pace, so running it for one of the two data rows is enough, and the
            // other returns without recording anything.
            if (pace == StreamPace::after_download) disk_fills_during_unpacking_row(disk);
            return;
        }
        std::vector<ZipMember> members = release_members("packed");
        members.push_back({"packed/data/zeros.pak", std::string(6u << 20, '\0')});
        // 24,000 files of one 4 KiB block each take 96,000 KiB, which is 93.75 MiB, and the 6 MiB
        // member comes on top. Counted by their bytes alone, the members need little more than 6
        // MiB, and the archive would wrongly seem to fit.
        constexpr int small_files = 24000;
        // Stored, not deflated: a deflate stream for each byte cost the test most of its time under AddressSanitizer.
        for (int i = 0; i < small_files; ++i) {
            members.push_back({.name = "packed/data/small/" + std::to_string(i), .content = "s", .stored = true});
        }
        FaultRow row("disk",
                     "an archive whose files take more blocks than the disk has (" + disk.method() +
                         ", a 6 MiB member packed small and 24,000 one-byte files: 94 MiB in 4 KiB blocks; " +
                         stream.toStdString() + ")",
                     "refused before unpacking with one report line saying how much it needs and how much is "
                     "free; nothing left in temp.unpack, nothing new in versions; the next installation works");
        write_release("packed", members);
        const Installation installation =
            install_on_full_disk(disk, "packed", {"launcher/temp.zip", "launcher/temp.unpack"}, pace);
        check_failure(row, installation);
        row.check(installation.log.find("fichier télécharger\n") != std::string::npos,
                  "the download itself did not complete");
        const std::size_t needs = installation.errors.find("the archive needs ");
        // Reads the number straight after the phrase: sizeof counts the terminating zero, hence
        // the minus 1, and atoi stops at the first character that is not a digit. Without the
        // phrase the value is 0, which fails the check below.
        const int needed_mib = needs == std::string::npos
                                   ? 0
                                   : std::atoi(installation.errors.c_str() + needs + sizeof "the archive needs " - 1);
        row.check(needed_mib >= 94, "the report does not say the archive needs 94 MiB or more");
        row.check(installation.errors.find(" free, 64 MiB of which must stay free") != std::string::npos,
                  "the report does not say how much is free");
        // The leading space matters: " 0 MiB" matches a size of zero but not the end of "80 MiB".
        // A size rounded down to nothing would tell the player nothing useful.
        row.check(installation.errors.find(" 0 MiB") == std::string::npos, "the report speaks of 0 MiB");
        const int unpacked = files_in_staging();
        // Must hold for both paces. In the "ahead" row files had already been unpacked when the
        // archive was refused, so the refusal has to clear them away as well.
        row.check(unpacked == 0, "files left in temp.unpack");
        row.saw(std::to_string(unpacked) + " files left in temp.unpack, none in versions");
        disk.grow(room_for_the_next_installation);
        check_goes_on(row);
        row.check(!fs::exists(store.temp_unpack()), "the next installation left temp.unpack");
        row.record();
        close_launcher();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void zip_bomb() {
        const std::unique_ptr<SmallDisk> small_disk = open_launcher_on_small_disk(80u << 20);
        SmallDisk& disk = *small_disk;
        std::vector<ZipMember> members = release_members("bomb");
        // Zeros deflate at about a thousand to one, so 256 MiB travel in an archive of some 256
        // KiB. The download fits easily, and just the unpacked size is too much.
        members.push_back({"bomb/data/zeros.pak", std::string(256u << 20, '\0')});
        const std::uintmax_t archive_size = write_release("bomb", members);
        // Shifting right and left by 10 drops the size to a whole KiB: 261,000 bytes become
        // 260,096, which is 254 KiB. Small changes in the packed size then leave the row's title
        // alone.
        FaultRow row("disk",
                     "a zip bomb: a " + size_text(archive_size >> 10 << 10) +
                         " archive whose member unpacks to 256 MiB (" + disk.method() + ")",
                     disk.is_tmpfs() ? "refused before unpacking with one report line naming the sizes; nothing "
                                       "unpacked, nothing new in versions; the next installation works"
                                     : "one report line; nothing new in versions; the next installation works");
        const Installation installation =
            install_on_full_disk(disk, "bomb", {"launcher/temp.zip", "launcher/temp.unpack"});
        check_failure(row, installation, "Le disque est plein : libérez au moins ");
        if (disk.is_tmpfs()) {
            row.check(installation.errors.find("the archive needs 257 MiB on the disk of") != std::string::npos,
                      "not refused for want of room");
            std::error_code error;
            // is_empty sets the error when the folder does not exist, so this check asks for a
            // temp.unpack that is there and empty.
            row.check(fs::is_empty(store.temp_unpack(), error) && !error, "something was unpacked");
        }
        row.check(!fs::exists(store.version("faulty")), "a version was installed");
        // No growing is needed here: the refused archive unpacked nothing, and a small release
        // still fits in 80 MiB with 64 MiB left free.
        check_goes_on(row);
        row.record();
        close_launcher();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void archive_with_overlapping_members() {
        std::vector<HandmadeMember> members = {{"overlap/QUILLMERE.exe", std::string(16u << 20, '\0')}};
        // Entries 1 to 15 bring no data and refer to that of entry 0. Together the 16 entries
        // claim 16 times 16 MiB, or 256 MiB, while the archive holds a single packed copy.
        for (int i = 1; i < 16; ++i) {
            members.push_back({.name = "overlap/data/copy" + std::to_string(i) + ".pak", .content = "", .data_of = 0});
        }
        const std::string archive = handmade_zip(members);
        FaultRow row("archive",
                     "16 entries that share the data of one 16 MiB member (a " + size_text(archive.size() >> 10 << 10) +
                         " archive written by hand)",
                     "refused as malformed before unpacking with one report line; nothing unpacked, nothing new in "
                     "versions; the next installation works");
        server->serve("overlap", archive);
        point_installations_at(*server);
        const Installation installation = install("faulty", "overlap", {"launcher/temp.zip", "launcher/temp.unpack"});
        check_failure(row, installation, "n'est pas une archive ZIP valide");
        // The player's line says only that the archive is not valid. The report has to name the
        // overlap, or a refusal for some other defect would pass this row.
        row.check(installation.errors.find("malformed archive: its members' data overlap") != std::string::npos,
                  "not refused as malformed");
        std::error_code error;
        row.check(fs::is_empty(store.temp_unpack(), error) && !error, "something was unpacked");
        row.check(!fs::exists(store.version("faulty")), "a version was installed");
        check_goes_on(row);
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // Archives written by hand as a hostile release server would serve them: each is refused with
    // the reason the central directory gives, wherever the stream stood when the download ended.
    void hostile_archive_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("reason");
        const std::string data = pseudo_random_bytes(200000, 11);
        const std::string name = "hostile/data/level.dat";
        // The offset of the second member's local header: the first member's header, its
        // 21-character name and its packed data. It relies on `archive` below putting exactly that
        // member first, so a change to its name or content must be made in both places.
        const std::uint64_t at =
            local_header_size + std::string("hostile/QUILLMERE.exe").size() + raw_deflate("game").size();
        // From the member's local header to its data: the header, the name and a zip64 extra block
        // of 20 bytes, made of a 2-byte id, a 2-byte length and two 8-byte sizes. With a 30-byte
        // header and the 22-character name that is 72.
        const std::uint64_t records = local_header_size + name.size() + 20;
        // Puts the hostile member behind a harmless one. The byte array is built with an explicit
        // length, since an archive contains zero bytes that would end a plain C string.
        const auto archive = [&](HandmadeMember member) {
            const std::string bytes = handmade_zip({{"hostile/QUILLMERE.exe", "game"}, std::move(member)});
            return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
        };
        // The data starts at `at + records`, and the stated size is 2^64 minus that sum, so adding
        // the two in 64 bits gives 0. A bounds check on the wrapped end would see a small number
        // and pass. The value 0xFFFFFFFF in the 32-bit fields sends a reader to the zip64 block
        // for the real sizes.
        QTest::newRow("wrapping_local_size")
            << QString(
                   "a local header whose zip64 compressed size wraps its data's end past 2^64 to the archive's "
                   "first byte (the central directory gives the true size)")
            << archive({.name = name,
                        .content = data,
                        .local_size = 0xFFFFFFFF,
                        .local_packed_size = 0xFFFFFFFF,
                        .local_extra = zip64_extra_block(data.size(), 0 - records - at)})
            << QString("disagree on its compressed size");
        // Both records agree on 1 TiB, so comparing them reveals nothing about the compressed
        // size. It has to be held against where the archive's members end.
        QTest::newRow("size_past_the_file")
            << QString("a member whose zip64 compressed size, in both its records, is 1 TiB in an archive of 200 KiB")
            << archive({.name = name,
                        .content = data,
                        .local_extra = zip64_extra_block(0xFFFFFFFF, 1ull << 40),
                        .stated_packed_size = 0xFFFFFFFF,
                        .stated_size = 0xFFFFFFFF,
                        .directory_extra = zip64_extra_block(data.size(), 1ull << 40)})
            << QString("past the archive's members");
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // Flipping one bit is enough to make the directory's CRC differ. A reader that trusted the
        // local header would find data and CRC in agreement and install the file, so the two
        // records must be compared with each other.
        QTest::newRow("local_header_agrees_with_its_data")
            << QString("a local header that agrees with its own data while the central directory gives another CRC")
            << archive({.name = name, .content = data, .declared_crc = crc ^ 1, .local_crc = crc})
            << QString("disagree on its CRC");
    }
    void hostile_archive() {
        QFETCH(QString, fault);
        QFETCH(QByteArray, archive);
        QFETCH(QString, reason);
        FaultRow row("archive", fault.toStdString() + " (written by hand)",
                     "refused as malformed with one report line giving the reason; nothing left in temp.unpack, "
                     "nothing new in versions; the next installation works");
        // The rows all use this one tag, and each serves its own archive under it before
        // installing. toStdString keeps the zero bytes in the archive.
        server->serve("hostile", archive.toStdString());
        point_installations_at(*server);
        const Installation installation = install("faulty", "hostile", {"launcher/temp.zip", "launcher/temp.unpack"});
        check_failure(row, installation, "n'est pas une archive ZIP valide");
        // Each row has its own reason, so a refusal by the wrong check fails the row although the
        // archive was rejected.
        row.check(installation.errors.find(reason.toStdString()) != std::string::npos,
                  "the report does not say \"" + reason.toStdString() + "\"");
        std::error_code error;
        row.check(fs::is_empty(store.temp_unpack(), error) && !error, "something was left unpacked");
        row.check(!fs::exists(store.version("faulty")), "a version was installed");
        check_goes_on(row);
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // Older Windows zip tools write names in code page 437 without the UTF-8 flag.
    void member_named_in_code_page_437() {
        FaultRow row("archive",
                     "a member named \"v2.14/été.txt\" in code page 437 without the UTF-8 flag, as older Windows zip "
                     "tools write it",
                     "installed under its name read as code page 437, \"été.txt\", wherever the stream stood; no "
                     "other name for it");
        // Byte 0x82 is "é" in code page 437 and is not valid UTF-8 in this position. The
        // characters after the two escapes, "t" and ".", are not hexadecimal digits, so the
        // escapes end where they should.
        const std::string bytes =
            handmade_zip({{.name = "v2.14/QUILLMERE.exe", .content = "game", .utf8_names = false},
                          {.name = "v2.14/\x82t\x82.txt", .content = "summer", .utf8_names = false}});
        server->serve("v2.14", bytes);
        point_installations_at(*server);
        const Installation installation =
            install("accents", "v2.14",
                    {"launcher/temp.zip", "launcher/versions/accents", "launcher/versions/accents.quillmere-record"});
        row.check(installation.ended && installation.errors.empty(), "failed: " + first_line(installation.errors));
        const fs::path file = store.version("accents") / fs::path(u8"été.txt");
        row.check(fs::exists(file) && read_file(file) == "summer", "no file \"été.txt\" with the member's bytes");
        // Counts the direct entries of the version folder. The program and the text file make 2,
        // and a second spelling of the accented name would make 3.
        const auto files = std::distance(fs::directory_iterator(store.version("accents")), fs::directory_iterator());
        row.check(files == 2, std::to_string(files) + " files installed, not 2");
        row.saw(fs::exists(file) ? "installed as \"été.txt\"" : "no \"été.txt\"");
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    // A new release that shares all but one pack with the installed version "base", whose record
    // says so; `change_installed` first changes one of base's packs after it was recorded (same size,
    // other bytes). Installed through the window road against a server that answers ranges as
    // `rules` say: the release must come out whole either way.
    void shared_install_row(const std::string& fault, const std::string& expected, const RangeRules& rules,
                            bool change_installed, bool whole_download_expected) {
        FaultRow row("network", fault, expected);
        // One tag for each of the two callers. The request list and the byte count are kept by tag
        // on the shared server, so a common tag would mix them.
        const std::string tag = change_installed ? "shared-changed" : "shared-refused";
        VersionRecord record;
        record.tag = "base";
        std::vector<ZipMember> members = release_members(tag);
        // Writes four packs of 128 KiB into "base" and records their sizes and CRCs. The release
        // repeats packs 0 to 2 byte for byte and gets pack 3 from another seed, so three can be
        // copied from the installed version and one must be fetched.
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::string path = "data/pack" + std::to_string(i) + ".pak";
            const std::string content = pseudo_random_bytes(128u << 10, 20 + i);
            write_file(store.version("base") / path, content);
            RecordedMember member;
            member.path = path;
            member.size = content.size();
            member.crc32 = static_cast<std::uint32_t>(
                crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<z_size_t>(content.size())));
            record.members.push_back(member);
            members.push_back({.name = tag + "/" + path,
                               .content = i == 3 ? pseudo_random_bytes(128u << 10, 99) : content,
                               .unix_mode = 0100644,
                               .stored = true});
        }
        write_version_record(version_record_path(store, "base"), record);
        // Has to follow the record, which then still describes the old bytes. With the size
        // unchanged, only the content can give the change away.
        if (change_installed) write_file(store.version("base") / "data/pack1.pak", pseudo_random_bytes(128u << 10, 7));
        write_zip(scratch->path() / (tag + ".zip"), members);
        const std::string archive = read_file(scratch->path() / (tag + ".zip"));
        server->serve_ranges(tag, archive, rules);
        point_installations_at(*server);
        const Installation installation = install("shared", tag, {"launcher/temp.zip", "launcher/versions/shared"});

        bool whole = true;
        for (const ZipMember& member : members) {
            // Entries ending in "/" are folders and have no bytes to compare. For the others the
            // tag and its slash are cut off: with "shared-refused", 15 characters go and
            // "data/pack0.pak" remains.
            if (member.name.ends_with("/")) continue;
            const fs::path file = store.version("shared") / member.name.substr(tag.size() + 1);
            whole = whole && fs::exists(file) && read_file(file) == member.content;
        }
        row.check(installation.ended && installation.errors.empty() && whole,
                  "not installed whole: " + first_line(installation.errors));
        row.check(installation.window_title.isEmpty(), "the download window did not close");
        const std::vector<SeenRequest> seen = server->requests_seen(tag);
        // A request without a Range header asks for the whole archive. That tells whether the
        // client kept to its plan of fetching parts or gave it up for a full download.
        const bool whole_asked =
            std::any_of(seen.begin(), seen.end(), [](const SeenRequest& request) { return request.range.empty(); });
        row.check(whole_asked == whole_download_expected,
                  whole_download_expected ? "the whole archive was not asked for" : "the whole archive was asked for");
        // Pack 3 is the one that differs between the two versions. Finding the release's bytes in
        // "base" would mean the installation wrote into the version it was copying from. The row
        // that alters "base" itself leaves this out.
        row.check(change_installed || read_file(store.version("base") / "data/pack3.pak") != members.back().content,
                  "the installed version changed");
        row.saw(std::to_string(seen.size()) + " requests, " + std::to_string(server->bytes_served(tag)) + " of " +
                std::to_string(archive.size()) + " bytes served; " +
                (whole ? "installed whole" : "not installed whole"));
        row.record();
        QVERIFY2(row.held(), row.seen().c_str());
    }

    void server_answers_one_range_then_refuses_the_next() {
        RangeRules rules;
        // One range is answered as asked before the refusals begin, so the client already has part
        // of the archive in hand when its plan fails.
        rules.parts_before_refusal = 1;
        shared_install_row(
            "a new release shares files with an installed version; the server answers the range for "
            "the archive's end, then 200 with the whole body to the next",
            "the plan is left for the whole download, nothing of the first answer kept; installed "
            "whole, no report",
            rules, false, true);
    }

    void installed_file_changed_since_its_record() {
        // The altered pack costs one more fetched member and not the whole archive, hence the last
        // argument: no request without a range is expected.
        shared_install_row("a file of the installed version changed since its record (same size, other bytes)",
                           "the CRC-32 computed while copying catches it and the member is fetched; installed "
                           "whole by ranges, no report",
                           RangeRules{}, true, false);
    }

    // "versions" on a file system of its own: no rename can move the unpacked folder there, so it is
    // copied in under a temporary name and renamed; a copy that fails leaves nothing behind.
    void versions_on_another_file_system() {
        FaultRow row("disk",
                     "\"versions\" on another file system than the launcher folder (a tmpfs of 1 MiB mounted on it, "
                     "then grown)",
                     "a release larger than that tmpfs fails with one report line, nothing new in versions; once "
                     "there is room it is installed by a copy and one rename, no temporary left");
        // The skip is recorded with its reason before QSKIP, which returns from the function. The
        // results thus show the row as skipped instead of leaving it out.
        if (!mounting_works()) {
            row.skip("needs a mount of its own: " + why_no_mounting());
            row.record();
            QSKIP("no mounting here");
        }
        close_launcher();
        temp = std::make_unique<TempFolder>();
        launcher = temp->path() / "launcher";
        // Set before the folder exists because the mount below needs the path of "versions". The
        // folder is then made around that mount, so "versions" lies on the other file system from
        // the start.
        store = StoreLayout{launcher};
        SmallDisk versions_disk(store.versions(), 1u << 20, 0);
        make_launcher_folder(launcher);
        write_file(store.version("v2.12") / "QUILLMERE.exe", "installed before");
        open_launcher(launcher);
        // Guards the premise of the test. On a single file system a plain rename would do, and
        // everything below could pass without the copy ever having run.
        row.check(!on_same_volume(launcher, store.versions()), "versions is on the launcher folder's file system");

        std::vector<ZipMember> members = release_members("apart");
        members.push_back({"apart/data/random.pak", pseudo_random_bytes(3u << 20, 9)});
        write_zip(scratch->path() / "apart.zip", members);
        server->serve_file("apart", scratch->path() / "apart.zip");
        point_installations_at(*server);
        // Nothing under "versions" is on the allowed list, so a partial copy left there, under a
        // temporary name or the final one, is reported as a change outside.
        const Installation too_large = install("apart", "apart", {"launcher/temp.zip", "launcher/temp.unpack"});
        check_failure(row, too_large);

        // Without this the window of the failed attempt would still be found after the second one,
        // and the check that the download window closed would fail.
        remove_download_windows();
        versions_disk.grow(16u << 20);
        const Installation installed =
            install("apart", "apart",
                    {"launcher/temp.zip", "launcher/versions/apart", "launcher/versions/apart.quillmere-record"});
        row.check(installed.ended && installed.errors.empty(), "with room: " + first_line(installed.errors));
        row.check(read_file(store.version("apart") / "data/random.pak") == members.back().content,
                  "the installed version differs from the archive");
        row.check(installed.window_title.isEmpty(), "the download window did not close");
        // Two folders are expected, v2.12 and the new version. A temporary folder left by the
        // failed copy or the successful one would be counted as a third.
        const std::vector<std::string> listed = list_folders(store.versions());
        row.check(listed.size() == 2, "versions holds more than v2.12 and the new version");
        row.saw(std::to_string(listed.size()) + " folders in versions after both; installed with room");
        row.record();
        // The mount ends with versions_disk when the function returns, so the window that works in
        // this folder has to be closed first.
        close_launcher();
        QVERIFY2(row.held(), row.seen().c_str());
    }
};

int main(int argc, char** argv) {
    // Done before QApplication exists, so the process has none of the threads Qt may start when
    // its mounts are set apart. The tests mount their small disks later and ask mounting_works
    // whether that is possible.
    enter_private_mounts();
    QApplication application(argc, argv);
    NetworkFaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "network_fault_test.moc"
