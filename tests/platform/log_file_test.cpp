/*
 * Checks the log file that takes a copy of what log_line and report_line print. The open log
 * belongs to the process, not to the fixture: start_log_file opens it, the lines that follow go to
 * it, and stop_log_file ends that. The LogFile fixture gives each test its own folder and stops
 * the log afterwards; two table-driven fixtures build on it for the size limit and for links. The
 * failure tests also check that whatever stood at the log's path is left in place.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>

#include "platform/console.h"
#include "platform/launcher_error.h"
#include "platform/log_file.h"
#include "support/captured_output.h"
#include "support/launcher_error_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A table row's label as a test name.
std::string row_name(std::string label) {
    // GoogleTest accepts only letters, digits and underscores here: "hard link" becomes
    // "hard_link". The cast matters because isalnum is undefined for a negative char. Labels that
    // differ only in replaced characters would clash.
    for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
}

class LogFile : public testing::Test {
  protected:
    // Runs even after a failed assertion and before the members are destroyed, so the log is
    // closed by the time its folder is removed and does not leak into the next test.
    void TearDown() override { stop_log_file(); }

    // Must stay declared before the two paths, which are initialised from it.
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
        // Descriptors 1 and 2 are standard output and standard error. Each sees its own lines,
        // while the file must hold both kinds in the order of the calls.
        CapturedOutput out(1), err(2);
        log_line("Creation du prossesus root");
        report_line("quillmere-launcher: save failed: no marker");
        log_line("Fermeture en cours..");
        EXPECT_EQ(out.text(), "Creation du prossesus root\nFermeture en cours..\n");
        EXPECT_EQ(err.text(), "quillmere-launcher: save failed: no marker\n");
    }
    // The earlier run's line comes first: starting the log appends to a small file and does not
    // empty it.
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
    // True when the former log must move to launcher.log.1, replacing the file there.
    bool set_aside;
};

// The last two rows pin the boundary: a log of exactly log_file_limit bytes is continued, and one
// more byte sets it aside.
const SizeCase size_cases[] = {
    {"small", 100, false},
    {"exactly the limit", log_file_limit, false},
    {"one byte past the limit", log_file_limit + 1, true},
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second testing::Test
// beside the one from LogFile.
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
        // Only one former log is kept: "the run before" is gone, and the new log starts with this
        // run's line.
        EXPECT_EQ(read_file(log), "new run\n");
        EXPECT_EQ(read_file(older), earlier);
    } else {
        EXPECT_EQ(read_file(log), earlier + "new run\n");
        EXPECT_EQ(read_file(older), "the run before");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LogFileSize, testing::ValuesIn(size_cases),
                         [](const auto& info) { return row_name(info.param.label); });

TEST_F(LogFile, AFolderInItsPlaceFailsNamingTheFile) {
    fs::create_directories(log);
    const std::string failure = launcher_error_of([&] { start_log_file(log); });
    // A search limited to position 0 tests the beginning of the text. The reason after it comes
    // from the system and differs between platforms, so it is not compared.
    EXPECT_EQ(failure.rfind("open log \"" + log.string() + "\": ", 0), 0u) << failure;
}

#ifndef _WIN32
// A fifo that no one reads: opening it for writing would wait for a reader, and the start with it.
TEST_F(LogFile, AFifoInItsPlaceFailsAtOnce) {
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    const std::string failure = launcher_error_of([&] { start_log_file(log); });
    EXPECT_NE(failure.find("not a plain file"), std::string::npos) << failure;
    EXPECT_TRUE(fs::is_fifo(log));
}
#endif

// A log that is another name of a file outside the launcher's folders: the file must not gain the
// log's lines, nor be set aside in the log's place.
struct LinkCase {
    const char* label;
    bool symbolic;                // else a hard link
    std::uintmax_t outside_size;  // of the file it leads to; none when 0 (a link leading nowhere)
    const char* reason;
};

const LinkCase link_cases[] = {
    {"link to a file", true, 100, "it is a link, and the log is never written through a link"},
    {"link leading nowhere", true, 0, "it is a link, and the log is never written through a link"},
    {"link to a file past the limit", true, log_file_limit + 1,
     "it is a link, and the log is never written through a link"},
    {"hard link", false, 100,
     "the file has other names too (a hard link), and the log is never written through a link"},
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.label; }

class LogFileLink : public LogFile, public testing::WithParamInterface<LinkCase> {};

TEST_P(LogFileLink, IsLeftAsItIsAndFailsSayingWhy) {
    const LinkCase& c = GetParam();
    // Only the symbolic rows depend on this, since making such links can need a special right on
    // Windows.
    if (c.symbolic && !makes_links(folder.path())) GTEST_SKIP() << no_links;
    // A second folder, so the target lies outside the log's own. The hard link row needs both
    // folders on the same volume.
    TempFolder elsewhere;
    const fs::path outside = elsewhere / "not-the-log.txt";
    const std::string outside_bytes(c.outside_size, 'o');
    if (c.outside_size > 0) write_file(outside, outside_bytes);
    if (c.symbolic) {
        fs::create_symlink(outside, log);
    } else {
        fs::create_hard_link(outside, log);
    }

    const std::string failure = launcher_error_of([&] { start_log_file(log); });
    {
        // Logs after the failed start, to show that the refused file was not kept open as the log.
        CapturedOutput out(1);
        log_line("a line for the log");
    }
    EXPECT_EQ(failure, "open log \"" + log.string() + "\": " + c.reason);
    if (c.outside_size > 0) {
        EXPECT_EQ(read_file(outside), outside_bytes);
    } else {
        // Opening a dangling link for writing can create its target, which is what this row
        // watches for.
        EXPECT_FALSE(fs::exists(outside)) << "a file was made where the link leads";
    }
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(log)), c.symbolic) << "the link was replaced";
    // Asks about the entry itself. A plain exists would follow a moved dangling link and report
    // nothing there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(older))) << "the link was set aside";
}

INSTANTIATE_TEST_SUITE_P(Table, LogFileLink, testing::ValuesIn(link_cases),
                         [](const auto& info) { return row_name(info.param.label); });

}  // namespace
