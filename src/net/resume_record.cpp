/*
 * Keeps an address and a validator as two lines of text in a small file. Reading and writing apply
 * the same rule to the fields, so a damaged record reads as none and a field that would break the
 * format is never written.
 */
#include "net/resume_record.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include "platform/plain_file.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool plain_field(const std::string& text) {
    return !text.empty() && std::none_of(text.begin(), text.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The record's limit: an address and a validator are a few hundred bytes.
constexpr std::streamsize largest_record = 16 * 1024;

}  // namespace

std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& record) {
    std::ifstream input(record, std::ios::binary);
    if (!input) return std::nullopt;
    std::string text(static_cast<std::size_t>(largest_record), '\0');
    input.read(text.data(), largest_record);
    // A file shorter than the limit is the normal case: read then reports a failure, and gcount
    // tells how much came.
    text.resize(static_cast<std::size_t>(input.gcount()));
    const std::size_t first_end = text.find('\n');
    // The last line end is written last, so a record cut short in the validator is noticed by its
    // absence.
    if (first_end == std::string::npos || !text.ends_with('\n')) return std::nullopt;
    // For "a\nb\n" the size is 4 and first_end 1, which leaves one character, "b". With a single
    // line end the count wraps to npos and the validator comes out empty, which plain_field
    // rejects.
    ResumeRecord kept{.address = text.substr(0, first_end),
                      .validator = text.substr(first_end + 1, text.size() - first_end - 2)};
    if (!plain_field(kept.address) || !plain_field(kept.validator)) return std::nullopt;
    return kept;
}

void write_resume_record(const std::filesystem::path& record, const ResumeRecord& kept) noexcept {
    if (!plain_field(kept.address) || !plain_field(kept.validator)) {
        remove_resume_record(record);
        return;
    }
    const std::string text = kept.address + "\n" + kept.validator + "\n";
    std::unique_ptr<std::FILE, FileCloser> output(create_plain_file(record));
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too;
    // release keeps FileCloser from closing the file a second time.
    const bool written = output && std::fwrite(text.data(), 1, text.size(), output.get()) == text.size() &&
                         std::fclose(output.release()) == 0;
    if (!written) remove_resume_record(record);
}

void remove_resume_record(const std::filesystem::path& record) noexcept {
    std::error_code ignored;
    std::filesystem::remove(record, ignored);
}
