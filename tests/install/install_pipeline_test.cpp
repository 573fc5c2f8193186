#include "install/install_pipeline.h"

#include <gtest/gtest.h>

#include <tuple>

#include "install_fixture.h"
#include "platform/launcher_error.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"

namespace fs = std::filesystem;

namespace {

class InstallPipelineTest : public InstallFixture {
  protected:
    struct Run {
        std::optional<InstallOutcome> outcome;
        std::string failure;  // the error's text when it threw
        std::string log;
        int progress_calls = 0;
        int installed_calls = 0;
    };

    Run install(const std::string& name, const std::string& tag) {
        Run run;
        InstallEvents events;
        events.progress = [&](std::uint64_t, std::uint64_t) { ++run.progress_calls; };
        events.installed = [&] { ++run.installed_calls; };
        const CapturedOutput output(1);
        run.failure =
            launcher_error_of([&] { run.outcome = install_version(store(), name, tag, settings(), events, cancel); });
        run.log = output.text();
        return run;
    }

    std::string archive_of(const std::string& tag) { return release_archive(scratch, tag); }

    TempFolder scratch;
    std::atomic<bool> cancel{false};
};

TEST_F(InstallPipelineTest, InstallsTagUnderChosenName) {
    const std::string archive = archive_of("v2.14");
    server->serve("v2.14", archive);

    const Run run = install("Name of new version", "v2.14");

    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    EXPECT_EQ(run.log, "Server disponible et fichier trouvé\nle fichier fais: " + std::to_string(archive.size()) +
                           " octes\nfichier télécharger\nfini\n");
    EXPECT_EQ(read_file(store().versions() / "Name of new version" / "QUILLMERE.exe"), "game for v2.14");
    EXPECT_FALSE(fs::exists(store().versions() / "v2.14"));
    EXPECT_EQ(read_file(store().temp_zip()), archive);
    EXPECT_GT(run.progress_calls, 0);
    EXPECT_EQ(run.installed_calls, 1);
}

TEST_F(InstallPipelineTest, RedirectToArchiveInstalls) {
    server->serve("v2.12-archive", archive_of("v2.12"));
    server->redirect("v2.12", "v2.12-archive");
    const Run run = install("twelve", "v2.12");
    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    EXPECT_TRUE(fs::exists(store().versions() / "twelve" / "QUILLMERE.exe"));
}

TEST_F(InstallPipelineTest, UnknownTagLogsServerDownAndWritesNothing) {
    const Run run = install("name", "no-such-tag");
    EXPECT_FALSE(run.outcome.has_value());
    EXPECT_NE(run.failure.find("the server answered 404, not 200"), std::string::npos) << run.failure;
    EXPECT_EQ(run.log, "serveur down\n");
    EXPECT_EQ(run.progress_calls, 0);
    EXPECT_FALSE(fs::exists(store().temp_zip()));
    EXPECT_TRUE(fs::is_empty(store().versions()));
}

TEST_F(InstallPipelineTest, BodyWithoutLengthInstalls) {
    server->serve_without_length("unsized", archive_of("unsized"));
    const Run run = install("sized now", "unsized");
    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    EXPECT_NE(run.log.find("le fichier fais: (absent) octes\n"), std::string::npos) << run.log;
    EXPECT_TRUE(fs::exists(store().versions() / "sized now" / "QUILLMERE.exe"));
}

TEST_F(InstallPipelineTest, ExistingTagFolderIsUnpackedIntoAndRenamed) {
    write_file(store().versions() / "v2.0" / "mods" / "mine.txt", "kept");
    server->serve("v2.0", archive_of("v2.0"));
    const Run run = install("two", "v2.0");
    ASSERT_EQ(run.outcome, InstallOutcome::installed) << run.failure;
    EXPECT_EQ(read_file(store().versions() / "two" / "mods" / "mine.txt"), "kept");
    EXPECT_TRUE(fs::exists(store().versions() / "two" / "QUILLMERE.exe"));
    EXPECT_FALSE(fs::exists(store().versions() / "v2.0"));
}

// Each failure ends the installation at its step; what was done before it stays.
struct FailureCase {
    const char* name;
    const char* tag;
    const char* last_log_line;     // the step reached
    bool temp_zip_whole;           // "temp.zip" holds the whole body
    bool tag_folder_unpacked;      // "versions"/tag was unpacked and stays
    const char* failure_contains;  // in the report
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class InstallFailureTest : public InstallPipelineTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailureTest, StopsAtItsStep) {
    const FailureCase& row = GetParam();
    const std::string archive = archive_of("v2.003");
    const std::string page = "<html>release not found</html>";
    server->serve_truncated("truncated", archive.substr(0, archive.size() / 2), archive.size());
    server->serve("not-a-zip", page);
    server->serve("v2.003", archive);
    write_file(store().versions() / "taken" / "QUILLMERE.exe", "the user's own version");

    const Run run = install("taken", row.tag);

    EXPECT_FALSE(run.outcome.has_value());
    EXPECT_NE(run.failure.find(row.failure_contains), std::string::npos) << run.failure;
    const std::string last_line = run.log.substr(run.log.rfind('\n', run.log.size() - 2) + 1);
    EXPECT_TRUE(last_line.starts_with(row.last_log_line)) << run.log;
    EXPECT_EQ(run.installed_calls, 0);
    ASSERT_TRUE(fs::exists(store().temp_zip()));
    const std::string written = read_file(store().temp_zip());
    if (row.temp_zip_whole) {
        EXPECT_TRUE(written == archive || written == page);
    } else {
        EXPECT_LT(written.size(), archive.size());
    }
    EXPECT_EQ(fs::exists(store().versions() / row.tag / "QUILLMERE.exe"), row.tag_folder_unpacked);
    EXPECT_EQ(read_file(store().versions() / "taken" / "QUILLMERE.exe"), "the user's own version");
}

const FailureCase failure_cases[] = {
    {"truncated_body", "truncated", "le fichier fais: ", false, false, "download"},
    {"not_a_zip", "not-a-zip", "fichier télécharger", true, false, "not a ZIP archive"},
    {"name_already_installed", "v2.003", "fini", true, true, "rename"},
};

INSTANTIATE_TEST_SUITE_P(Failures, InstallFailureTest, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(InstallPipelineTest, RefusesNamesThatAreNotPlainBeforeAnyRequest) {
    for (const auto& [name, tag] : std::vector<std::pair<std::string, std::string>>{
             {"../outside", "refused"}, {"ok", "../refused"}, {"", "refused"}, {"ok", "C:"}}) {
        const Run run = install(name, tag);
        EXPECT_FALSE(run.outcome.has_value()) << name << " / " << tag;
        EXPECT_NE(run.failure.find("not a plain name"), std::string::npos) << run.failure;
        EXPECT_EQ(run.log, "");
    }
    EXPECT_EQ(server->requests("refused"), 0);
    EXPECT_FALSE(fs::exists(store().temp_zip()));
}

TEST_F(InstallPipelineTest, RefusesNamesAMarkerCouldNotGiveBackAndTheSentinelBeforeAnyRequest) {
    for (const auto& [name, tag, reason] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Version 2 ", "refused", "begins or ends with a blank"},
             {"line\nend", "refused", "holds a control character"},
             {"Nouvelle version", "refused", "is the name of the new-entry choice"},
             {"ok", "refused ", "begins or ends with a blank"},
             {"ok", "\trefused", "begins or ends with a blank"},
             {"ok", "ref\x7fused", "holds a control character"}}) {
        const Run run = install(name, tag);
        EXPECT_FALSE(run.outcome.has_value()) << name << " / " << tag;
        EXPECT_NE(run.failure.find(reason), std::string::npos) << run.failure;
        EXPECT_EQ(run.log, "");
    }
    EXPECT_EQ(server->requests("refused"), 0);
    EXPECT_FALSE(fs::exists(store().temp_zip()));
}

}  // namespace
