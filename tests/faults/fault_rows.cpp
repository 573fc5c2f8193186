/*
 * Gathers what a fault test saw and which expectations broke, and turns it into one tab-separated
 * line for standard output and the rows file. check(), saw() and skip() only store text, which
 * seen() joins and record() writes out, so record() has to come after the last of them. The free
 * functions shorten reports and paths to fit a table cell.
 */
#include "fault_rows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "support/player_lines.h"

namespace {

// Tabs and line ends would break the row format.
std::string one_field(std::string_view text) {
    std::string field(text);
    for (char& c : field) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return field;
}

void append_to_rows_file(const std::string& line) {
    static std::mutex mutex;
    // Set once an open has succeeded: the first row truncates the file and later ones append.
    // After a failed open the next row still truncates.
    static bool emptied = false;
    const char* rows_file = std::getenv("QUILLMERE_FAULT_ROWS");
    // Without the variable the row goes to standard output only.
    if (rows_file == nullptr || *rows_file == '\0') return;
    std::lock_guard lock(mutex);
    // A folder that could not be made shows up as the failure of open() below, which is reported.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(rows_file).parent_path(), ignored);
    const int flags = O_WRONLY | O_CREAT | O_APPEND | (emptied ? 0 : O_TRUNC);
    const int file = open(rows_file, flags, 0644);
    if (file < 0) {
        std::perror(rows_file);
        return;
    }
    emptied = true;
    // One write per row: rows of programs run in parallel never interleave.
    if (write(file, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::perror(rows_file);
    close(file);
}

}  // namespace

FaultRow::FaultRow(std::string section, std::string fault, std::string expected)
    : section_(std::move(section)), fault_(std::move(fault)), expected_(std::move(expected)) {}

bool FaultRow::check(bool condition, std::string_view problem) {
    if (!condition) problems_.emplace_back(problem);
    return condition;
}

void FaultRow::skip(std::string_view reason) { skip_reason_ = reason; }

void FaultRow::saw(std::string_view observation) { observations_.emplace_back(observation); }

std::string FaultRow::seen() const {
    // A skipped row gives its reason alone, without observations or problems.
    if (skipped()) return "not set up: " + skip_reason_;
    std::string text;
    for (const std::string& part : observations_) text += (text.empty() ? "" : "; ") + part;
    for (const std::string& problem : problems_) text += (text.empty() ? "" : "; ") + ("NOT HELD: " + problem);
    return text;
}

void FaultRow::record() const {
    // skipped() is asked before held(), because a skipped row without problems also counts as
    // held.
    const std::string line = one_field(section_) + '\t' + one_field(fault_) + '\t' + one_field(expected_) + '\t' +
                             one_field(seen()) + '\t' +
                             (skipped() ? "skipped"
                              : held()  ? "held"
                                        : "NOT HELD") +
                             '\n';
    std::fputs(("fault row: " + line).c_str(), stdout);
    std::fflush(stdout);
    append_to_rows_file(line);
}

std::string first_line(std::string_view text, std::size_t limit) {
    std::string line(text.substr(0, text.find('\n')));
    // The dots count towards the limit: with 160, a longer line keeps 157 characters. npos means
    // uncut.
    if (limit != std::string_view::npos && line.size() > limit) line = line.substr(0, limit - 3) + "...";
    return line;
}

std::string report_cell(std::string_view report, const std::filesystem::path& folder, std::size_t limit) {
    std::string line = first_line(report, std::string_view::npos);
    const std::string prefix = folder.string();
    // An empty prefix would match at every position without end, hence the guard.
    for (std::size_t at = line.find(prefix); !prefix.empty() && at != std::string::npos; at = line.find(prefix, at)) {
        line.replace(at, prefix.size(), "$TMP");
    }
    // Keep both ends: the operation and path come first, the system's reason last.
    if (line.size() > limit)
        line = line.substr(0, limit / 3) + " ... " + line.substr(line.size() - (limit - limit / 3 - 5));
    return line;
}

void FaultRow::saw_player_line(const std::string& line, const std::filesystem::path& folder,
                               std::string_view expected) {
    // Whole, as the player reads it: the table shows it uncut.
    saw("player reads \"" + report_cell(line, folder, std::string::npos) + "\"");
    // Gets the line as it is, with the real folder and not "$TMP".
    const std::string problem = player_line_problem(line, folder);
    check(problem.empty(), "player's line: " + problem);
    if (!expected.empty()) {
        check(line.find(expected) != std::string::npos, "player's line lacks \"" + std::string(expected) + "\"");
    }
}
