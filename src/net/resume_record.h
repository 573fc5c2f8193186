#pragma once

#include <filesystem>
#include <optional>
#include <string>

// What lets a later download of the same address resume the body a file holds: the address, and
// the validator (a strong ETag or a Last-Modified) of that body, which the request for the rest
// sends back as If-Range so that the server sends the rest only of that very body. It is kept in
// a small file of its own beside the body's, and only while that body is incomplete.
struct ResumeRecord {
    std::string address;
    std::string validator;
    bool operator==(const ResumeRecord&) const = default;
};

// The record `record` holds; empty when there is none or it is not of the form write_resume_record
// writes (a line end or another control character inside a field, a missing field).
std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& record);

// Writes `kept` into `record`, replacing what was there (a link of that name is removed, never
// written through). A record that cannot be written only costs a later download its resumption:
// the failure is ignored, and whatever stood there is removed if it can be.
void write_resume_record(const std::filesystem::path& record, const ResumeRecord& kept) noexcept;

// Removes `record`, ignoring a failure: a record that outlived its body is harmless, since the
// server sends the rest only when the validator still names the body it serves.
void remove_resume_record(const std::filesystem::path& record) noexcept;
