#include <gtest/gtest.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/launcher_error.h"
#include "platform/log_file.h"
#include "support/captured_output.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class LogFile : public testing::Test {
  protected:
    void TearDown() override { stop_log_file(); }

    TempFolder folder;
    const fs::path log = folder / "launcher.log";
    const fs::path older = folder / "launcher.log.1";
};

TEST_F(LogFile, EveryLogLineAndReportGoesToItsStreamAndToTheFile) {
    write_file(log, "an earlier run\n");
    EXPECT_EQ(log_file_path(), fs::path());
    start_log_file(log);
    EXPECT_EQ(log_file_path(), log);
    {
        CapturedOutput out(1), err(2);
        log_line("Creation du prossesus root");
        report_line("quillmere-launcher: save failed: no marker");
        log_line("Fermeture en cours..");
        EXPECT_EQ(out.text(), "Creation du prossesus root\nFermeture en cours..\n");
        EXPECT_EQ(err.text(), "quillmere-launcher: save failed: no marker\n");
    }
    EXPECT_EQ(read_file(log),
              "an earlier run\nCreation du prossesus root\nquillmere-launcher: save failed: no marker\n"
              "Fermeture en cours..\n");
    stop_log_file();
    EXPECT_EQ(log_file_path(), fs::path());
    {
        CapturedOutput out(1);
        log_line("after the log was closed");
    }
    EXPECT_EQ(read_file(log).find("after"), std::string::npos);
}

// What start-up does with the log a former run left, by its size.
struct SizeCase {
    const char* label;
    std::uintmax_t size;
    bool set_aside;
};

const SizeCase size_cases[] = {
    {"small", 100, false},
    {"exactly the limit", log_file_limit, false},
    {"one byte past the limit", log_file_limit + 1, true},
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

class LogFileSize : public LogFile, public testing::WithParamInterface<SizeCase> {};

TEST_P(LogFileSize, ALogPastTheLimitReplacesTheOlderOne) {
    const SizeCase& c = GetParam();
    const std::string earlier(c.size, 'x');
    write_file(log, earlier);
    write_file(older, "the run before");
    start_log_file(log);
    {
        CapturedOutput out(1);
        log_line("new run");
    }
    if (c.set_aside) {
        EXPECT_EQ(read_file(log), "new run\n");
        EXPECT_EQ(read_file(older), earlier);
    } else {
        EXPECT_EQ(read_file(log), earlier + "new run\n");
        EXPECT_EQ(read_file(older), "the run before");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LogFileSize, testing::ValuesIn(size_cases), [](const auto& info) {
    std::string label = info.param.label;
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
});

TEST_F(LogFile, AFolderInItsPlaceFailsNamingTheFile) {
    fs::create_directories(log);
    try {
        start_log_file(log);
        FAIL() << "a folder was opened as the log";
    } catch (const LauncherError& error) {
        EXPECT_NE(std::string(error.what()).find("open log \"" + log.string() + "\""), std::string::npos)
            << error.what();
    }
}

}  // namespace
