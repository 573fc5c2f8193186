/*
 * Gives a member's unpacked bytes in two ways behind one read() interface. The first checks the
 * local header against the directory entry when it opens, then takes packed bytes from that first
 * read and after it from the file, inflating them if needed and summing them as they leave. The
 * second passes each call to libzip under the shared archive's lock. In both, a caller reads until
 * 0 comes back, and a failure throws with the member's name.
 */
#include "archive/member_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/member_name.h"
#include "archive/zip_records.h"
#include "platform/ascii_text.h"
#include "platform/crc32.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"

namespace {

std::string open_failure_reason(int code) {
    if (code == ZIP_ER_NOZIP) return "not a ZIP archive";
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string before zip_error_fini, which may free the text that zip_error_strerror
    // returned.
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return reason;
}

}  // namespace

MemberReader::MemberReader(const PositionalFile& archive, const DirectoryEntry& entry, std::uint64_t records_end,
                           std::vector<char>& input)
    : archive_(archive),
      input_(input),
      name_(printable_text(entry.name)),
      packed_size_(entry.fields.packed_size),
      declared_crc_(entry.fields.crc) {
    // The room the directory leaves this member's records (member_ends checked it holds a header).
    const std::uint64_t room = records_end - entry.local_offset;
    // Capped by the room, so the first read stops before the next member's records even when the
    // buffer could take more.
    const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), room));
    const std::size_t got = archive.read_at(entry.local_offset, input.data(), first);
    const std::optional<LocalHeader> header = read_local_header(std::string_view(input.data(), got));
    if (!header) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                            "malformed archive: no local header where the central directory places the member");
    }
    // The header is compared first, so that the subtraction cannot wrap. With a room of 100 and a
    // header of 40, packed data of 60 bytes pass and 61 are refused.
    if (header->length() > room || room - header->length() < packed_size_) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                            "malformed archive: its members' data overlap (the member's local header and data run "
                            "into the next member)");
    }
    // The name and extra field, which may not fit in what the first read brought.
    std::string spilled;
    std::string_view records(input.data() + local_header_size, got - local_header_size);
    const std::size_t records_length = static_cast<std::size_t>(header->length()) - local_header_size;
    if (records_length > records.size()) {
        spilled.resize(records_length);
        if (archive.read_at(entry.local_offset + local_header_size, spilled.data(), records_length) != records_length) {
            throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                                "the archive ends inside the member's local header");
        }
        // From here `records` looks into `spilled`, which is declared outside this block so that
        // the view stays valid for the checks below.
        records = spilled;
    }
    records = records.substr(0, records_length);
    MemberFields local = header->fields;
    read_local_zip64(local, records.substr(header->name_length));
    const std::string_view local_name = records.substr(0, header->name_length);
    check_local_header(entry, decode_member_name(local_name, local.flags, records.substr(header->name_length)), local);

    data_offset_ = entry.local_offset + header->length();
    // Data that came along with the header are kept for read_packed. With a header of 40, 100
    // bytes read and 30 packed, the held range is 40 to 70; what lies past it is not this
    // member's.
    if (header->length() < got) {
        held_begin_ = static_cast<std::size_t>(header->length());
        held_end_ = static_cast<std::size_t>(std::min<std::uint64_t>(got, held_begin_ + packed_size_));
    }
    // Raw deflate data: ZIP members carry no zlib header.
    if (entry.fields.method == method_deflated) {
        // The last step that can fail: a constructor that throws runs no destructor, so a throw
        // after this point would leave zlib's state without its inflateEnd.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
            throw LauncherError(FailureKind::not_an_archive, "unpack", name_, "out of memory");
        inflating_ = true;
    }
}

MemberReader::~MemberReader() {
    if (inflating_) inflateEnd(&stream_);
}

std::size_t MemberReader::read_packed(char* out, std::size_t capacity) {
    // Counted against what is left of the member, so no call reads past its data. A call may
    // return less than `wanted`: held bytes are handed out alone, without topping up from the
    // file.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, packed_size_ - packed_read_));
    if (wanted == 0) return 0;
    std::size_t got = 0;
    if (held_begin_ < held_end_) {
        got = std::min(wanted, held_end_ - held_begin_);
        // read_deflated passes the held bytes' own address as `out`, so source and target may be
        // the same memory, which memcpy does not allow.
        std::memmove(out, input_.data() + held_begin_, got);
        held_begin_ += got;
    } else {
        // packed_read_ counts the held bytes too. After 60 held bytes of 100, the file is read
        // from 60 past the data's start, for at most 40.
        got = archive_.read_at(data_offset_ + packed_read_, out, wanted);
        if (got == 0)
            throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                                "the archive ends inside the member's data");
    }
    packed_read_ += got;
    return got;
}

std::size_t MemberReader::read(char* out, std::size_t capacity) {
    // A capacity of 0 has to return here: further down, a stored member would take the empty read
    // for its end and check the sum too early.
    if (ended_ || capacity == 0) return 0;
    if (inflating_) return read_deflated(out, capacity);
    const std::size_t got = read_packed(out, capacity);
    crc_ = add_to_crc32(crc_, out, got);
    // A stored member's sum is checked only in the call that finds no more data, so a caller that
    // stops before the 0 has not had it checked.
    if (got == 0) {
        ended_ = true;
        check_sum();
    }
    return got;
}

std::size_t MemberReader::read_deflated(char* out, std::size_t capacity) {
    // zlib counts in uInt, which may be narrower than size_t; a larger buffer is filled over
    // several calls.
    const auto room = static_cast<uInt>(std::min<std::size_t>(capacity, UINT_MAX));
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = room;
    while (stream_.avail_out > 0 && !ended_) {
        // Refilled only once zlib has used up its input, since next_in points into the very buffer
        // that the next read overwrites.
        if (stream_.avail_in == 0 && packed_read_ < packed_size_) {
            // The bytes read with the header are inflated where they lie.
            const std::size_t held = held_end_ - held_begin_;
            char* const from = held > 0 ? input_.data() + held_begin_ : input_.data();
            const std::size_t got = read_packed(from, held > 0 ? held : std::min<std::size_t>(input_.size(), UINT_MAX));
            stream_.next_in = reinterpret_cast<Bytef*>(from);
            stream_.avail_in = static_cast<uInt>(got);
        }
        // Z_BUF_ERROR only means that this call made no progress. It is fatal when the input is
        // used up and no packed bytes remain; otherwise the loop goes round and refills.
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            ended_ = true;
        } else if (result == Z_BUF_ERROR && stream_.avail_in == 0 && packed_read_ == packed_size_) {
            throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                                "the member's compressed data ends early");
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            const std::string detail = stream_.msg != nullptr ? std::string(": ") + stream_.msg : "";
            throw LauncherError(FailureKind::not_an_archive, "unpack", name_, "malformed compressed data" + detail);
        }
    }
    // With room for 65536 bytes and avail_out left at 5536, 60000 were produced.
    const std::size_t produced = room - stream_.avail_out;
    crc_ = add_to_crc32(crc_, out, produced);
    // Checked before the last piece is returned, so on a mismatch the caller gets the exception
    // instead of those bytes. When the sum matches, the next read returns 0 through ended_.
    if (ended_) check_sum();
    return produced;
}

void MemberReader::check_sum() const {
    if (crc_ != declared_crc_) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                            "CRC error: the member's bytes do not match the checksum it declares");
    }
}

SharedArchive::SharedArchive(const std::filesystem::path& file) {
    int open_error = 0;
    archive_ = zip_open(path_text(file).c_str(), ZIP_RDONLY, &open_error);
    if (archive_ == nullptr) {
        // Only these two codes blame the file's contents; the rest, such as a file that cannot be
        // opened, are reported as other failures.
        const bool no_archive = open_error == ZIP_ER_NOZIP || open_error == ZIP_ER_INCONS;
        throw LauncherError(no_archive ? FailureKind::not_an_archive : FailureKind::other, "unpack", file,
                            open_failure_reason(open_error));
    }
}

SharedArchive::~SharedArchive() { zip_discard(archive_); }

LibzipMemberReader::LibzipMemberReader(SharedArchive& archive, std::uint64_t index, std::string name)
    : archive_(archive), name_(std::move(name)) {
    // Held through the throw below as well, because zip_strerror reads the archive's own error
    // state, which another thread's call could change.
    const std::lock_guard lock(archive.mutex);
    member_ = zip_fopen_index(archive.get(), index, 0);
    if (member_ == nullptr)
        throw LauncherError(FailureKind::not_an_archive, "unpack", name_, zip_strerror(archive.get()));
}

LibzipMemberReader::~LibzipMemberReader() {
    // Closing uses the archive's mutex and handle, so the SharedArchive must outlive every reader
    // opened on it.
    const std::lock_guard lock(archive_.mutex);
    zip_fclose(member_);
}

std::size_t LibzipMemberReader::read(char* out, std::size_t capacity) {
    const std::lock_guard lock(archive_.mutex);
    const zip_int64_t got = zip_fread(member_, out, capacity);
    // The message is taken while the lock is still held, for the same reason as when opening.
    if (got < 0) throw LauncherError(FailureKind::not_an_archive, "unpack", name_, zip_file_strerror(member_));
    return static_cast<std::size_t>(got);
}
