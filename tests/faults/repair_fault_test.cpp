/*
 * Breaks two files of an installed version, spoils the source of the repair in one of three ways,
 * and checks that Run gives up with a failure and leaves the launcher and game data folders as
 * they were. SetUp installs from a working server and then does the damage, so a test spoils the
 * server or its address after that. run_and_check then launches, compares snapshots taken before
 * and after, and records what it saw in the test's fault row.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fault_rows.h"
#include "install/install_pipeline.h"
#include "install/version_repair.h"
#include "release_server.h"
#include "slots/launch.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// Run of an installed version whose files broke, while the release server fails the repair: Run
// goes through launch_slot with the repair as its check of the version, as the Run button does.
class RepairFault : public testing::Test {
  protected:
    void SetUp() override {
        make_launcher_folder(launcher);
        certificates = std::make_unique<TestCertificates>(make_test_certificates(scratch.path()));
        server = std::make_unique<ReleaseServer>(certificates->server_cert, certificates->server_key);
        settings.release_base = server->base();
        settings.download.ca_file = certificates->ca_file;
        write_zip(scratch / "r1.zip", release_members("r1"));
        archive = read_file(scratch / "r1.zip");
        server->serve_ranges("r1", archive, {.etag = "\"r1\""});
        {
            const CapturedOutput quiet(1);
            const std::atomic<bool> cancel{false};
            // A fatal failure here makes googletest skip the test body, which would otherwise
            // repair a version that was not installed.
            ASSERT_EQ(install_version(store, "v", "r1", settings, {}, cancel), InstallOutcome::installed);
        }
        // The slot and the game data hold different bytes for the same name, so a launch that
        // copied the slot over before the repair failed shows up as a change.
        write_file(store.slot("A") / "file0", "A play");
        write_file(game_data / "file0", "current play");
        // Two files broken: neither may be replaced when the repair of one of them fails.
        fs::resize_file(store.version("v") / "data" / "level1.dat", 10);
        fs::remove(store.version("v") / "readme.txt");
    }

    // Runs Run and checks what every failed repair must leave: one failure the player reads,
    // nothing changed anywhere, no game started.
    void run_and_check(FaultRow& row) {
        // Taken after the damage, so "nothing changed" means still broken: level1.dat at 10 bytes
        // and readme.txt absent.
        const TreeSnapshot before = snapshot_tree(temp.path());
        RunningProgram game;
        const std::atomic<bool> cancel{false};
        const CapturedOutput log(1);
        const CaughtFailure failure = launcher_failure_of("run_quillmere", launcher, [&] {
            (void)launch_slot(store, game_data, "v", "A", game, {},
                              [&] { (void)repair_version(store, "v", settings, cancel); });
        });
        row.check(failure.report.find("repair version") != std::string::npos, "Run did not fail at the repair");
        std::string report = failure.report;
        // Takes the test server's address out of the report, so that the recorded row does not
        // depend on it. The search starts again from the front after a replacement, and ends
        // because the placeholder does not contain the address.
        for (std::size_t at = report.find(server->base()); at != std::string::npos; at = report.find(server->base()))
            report.replace(at, server->base().size(), "<release base>");
        row.saw("report: " + report_cell(report, temp.path()));
        row.saw_player_line(failure.player_line, temp.path(), "n'ont pas pu être réparés");
        const auto changes = tree_changes(before, snapshot_tree(temp.path()));
        row.check(changes.empty(), "changed: " + changes_text(changes));
        row.saw(changes.empty() ? "nothing changed" : "changed: " + changes_text(changes));
        row.check(!game.running(), "the game was started");
        row.record();
    }

    // The order of these members matters: launcher and game_data are built from temp, and store
    // from launcher. Destruction runs the other way, so the server goes before the scratch folder
    // with its certificates.
    TempFolder temp;
    TempFolder scratch;  // certificates and archives, outside the snapshots
    fs::path launcher = temp / "launcher";
    fs::path game_data = temp / "game data";
    StoreLayout store{launcher};
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<ReleaseServer> server;
    InstallSettings settings;
    std::string archive;
};

constexpr const char* refused_run =
    "Run refused with one failure the player reads; the version (both files), the slot and the game data "
    "folder as they were; the game not started";

TEST_F(RepairFault, ServerAnswersOneRangeThenRefusesTheNext) {
    FaultRow row("network", "Run's repair of two files: the server answers the first Range and refuses the next (503)",
                 refused_run);
    // Shared with the handler, which the server still holds after this function has returned.
    // fetch_add gives the count before the request: 0 for the first, which is answered, 1 for the
    // second, which gets the 503.
    auto answered = std::make_shared<std::atomic<int>>(0);
    server->handle("r1", [answered, body = archive](const httplib::Request& request, httplib::Response& response) {
        if (answered->fetch_add(1) > 0) {
            response.status = 503;
            return;
        }
        answer_with_range(body, {.etag = "\"r1\""}, request, response);
    });
    run_and_check(row);
    // One request would mean that the refusal was not reached, three that the repair asked again
    // after it.
    row.check(answered->load() == 2, "the server saw " + std::to_string(answered->load()) + " requests, not 2");
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(RepairFault, ReleaseRebuiltUnderTheSameValidator) {
    FaultRow row("network",
                 "Run's repair: the release rebuilt on the server under the same ETag, a member's bytes changed "
                 "(its CRC-32 differs from the record's)",
                 refused_run);
    std::vector<ZipMember> members = release_members("r1");
    members[2].content = std::string(5000, 'M');
    write_zip(scratch / "rebuilt.zip", members);
    // Replaces the archive served since SetUp. The ETag still matches, so the changed bytes have
    // to be noticed from the content itself.
    server->serve_ranges("r1", read_file(scratch / "rebuilt.zip"), {.etag = "\"r1\""});
    run_and_check(row);
    EXPECT_TRUE(row.held()) << row.seen();
}

TEST_F(RepairFault, NothingListensAtTheReleaseAddress) {
    FaultRow row("network", "Run's repair: nothing listens at the release address", refused_run);
    // Changed after SetUp, whose install needs the real server. That server keeps running but is
    // no longer the one asked.
    settings.release_base = "https://127.0.0.1:1/quillmere/quillmere";
    run_and_check(row);
    EXPECT_TRUE(row.held()) << row.seen();
}

}  // namespace
