#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One row of the fault table: which fault was set up, what must happen, and what did. Every fault
// test program appends its rows to the file named by QUILLMERE_FAULT_ROWS (emptied by the
// program's first row), and fault_table prints all of them once the suite has run.
//
// Build a row with FaultRow, note each broken expectation with check(), then record() it and
// assert held(): the row reaches the table even when the test fails.
class FaultRow {
  public:
    FaultRow(std::string section, std::string fault, std::string expected);

    // Notes `problem` when `condition` is false; returns `condition`.
    bool check(bool condition, std::string_view problem);
    // Adds a part of what was seen ("3 of 11 files replaced"); parts are joined with "; ".
    void saw(std::string_view observation);

    // Adds the line the player read (or would read) for the failure to what was seen, with the
    // test's folder `folder` written as "$TMP", and notes a line that is no player's line (see
    // player_line_problem) or that does not hold `expected`.
    void saw_player_line(const std::string& line, const std::filesystem::path& folder, std::string_view expected = {});

    // The fault could not be set up here: the row says why instead of what was seen.
    void skip(std::string_view reason);

    bool held() const { return problems_.empty(); }
    bool skipped() const { return !skip_reason_.empty(); }
    // What was seen, then every problem; the text of the table's "seen" column.
    std::string seen() const;
    // Writes the row to the rows file and to standard output.
    void record() const;

  private:
    std::string section_;
    std::string fault_;
    std::string expected_;
    std::vector<std::string> observations_;
    std::vector<std::string> problems_;
    std::string skip_reason_;
};

// The first line of `text` and nothing after it, cut to `limit` characters: a report as the
// table shows it.
std::string first_line(std::string_view text, std::size_t limit = 160);

// A report as the table shows it: its first line with the test's temp folder `folder` written as
// "$TMP", its middle cut out when it is longer than `limit` characters.
std::string report_cell(std::string_view report, const std::filesystem::path& folder, std::size_t limit = 240);
