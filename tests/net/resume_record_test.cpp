/*
 * Pins the format of the resume record byte by byte. Each table row is written raw to a file in a
 * fresh temporary folder, and what read_resume_record returns must equal the row's expected value.
 * The separate test takes one path through write, read, refusal of a bad validator and removal.
 */
#include "net/resume_record.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// What a record file holds, and what a download then takes from it.
struct RecordCase {
    // Becomes part of the test's name unchanged, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::string content;
    // Empty when the file must be refused as a whole; a half-read record is no accepted result.
    std::optional<ResumeRecord> read;
};

// GoogleTest finds this by the argument's namespace; without it a failure would dump the struct's
// raw bytes.
void PrintTo(const RecordCase& row, std::ostream* out) { *out << row.name; }

class ResumeRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(ResumeRecordTest, ReadsOnlyAWholeRecord) {
    const RecordCase& row = GetParam();
    const TempFolder folder;
    write_file(folder / "temp.zip.resume", row.content);
    EXPECT_EQ(read_resume_record(folder / "temp.zip.resume"), row.read);
}

const RecordCase record_cases[] = {
    {"address_and_etag", "https://host/a/file.zip\n\"abc\"\n", ResumeRecord{"https://host/a/file.zip", "\"abc\""}},
    {"date", "https://host/a/file.zip\nTue, 02 Jan 2024 10:00:00 GMT\n",
     ResumeRecord{"https://host/a/file.zip", "Tue, 02 Jan 2024 10:00:00 GMT"}},
    // Cut short while it was written: nothing is counted on.
    {"no_line_end_after_the_validator", "https://host/a/file.zip\n\"abc\"", std::nullopt},
    {"address_only", "https://host/a/file.zip\n", std::nullopt},
    {"empty_validator", "https://host/a/file.zip\n\n", std::nullopt},
    {"empty", "", std::nullopt},
    {"a_third_line", "https://host/a/file.zip\n\"abc\"\nmore\n", std::nullopt},
    {"carriage_return", "https://host/a/file.zip\r\n\"abc\"\r\n", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Records, ResumeRecordTest, testing::ValuesIn(record_cases),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(ResumeRecord, WrittenRecordReadsBackAndGoes) {
    const TempFolder folder;
    const fs::path record = folder / "temp.zip.resume";
    // A record that was not written yet reads as none, without an exception.
    EXPECT_FALSE(read_resume_record(record));
    write_resume_record(record, {"https://host/a/file.zip", "\"abc\""});
    EXPECT_EQ(read_resume_record(record), (ResumeRecord{"https://host/a/file.zip", "\"abc\""}));
    // A validator no request could carry is never kept, and takes the old record with it.
    write_resume_record(record, {"https://host/a/file.zip", "\"a\r\nInjected: 1\""});
    // Looks at the file itself: a malformed record left on disk could also read as none.
    EXPECT_FALSE(fs::exists(record));
    write_resume_record(record, {"https://host/a/file.zip", "\"abc\""});
    remove_resume_record(record);
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
