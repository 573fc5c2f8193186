/*
 * Unpacks one member while its archive is still arriving, keeping a checksum of the bytes it gives
 * out. Stored data go from the source straight to the caller; deflated data pass through the
 * shared input buffer and zlib. One counter follows what was fetched and another what belongs to
 * the member, since a fetch may run past data of unknown length. Callers read until 0, then ask
 * the source whether it stopped before they rely on the end position and checksum.
 */
#include "archive/arriving_member.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/crc32.h"
#include "platform/launcher_error.h"

ArrivingMember::ArrivingMember(ArrivingSource& source, std::string name, std::uint64_t data_offset,
                               const MemberFields& fields, bool sizes_follow, std::vector<char>& input)
    : source_(source),
      input_(input),
      name_(std::move(name)),
      data_offset_(data_offset),
      packed_size_(fields.packed_size),
      declared_crc_(fields.crc),
      sizes_follow_(sizes_follow) {
    // Raw deflate data: ZIP members carry no zlib header.
    if (fields.method == method_deflated) {
        // Negative window bits tell zlib to expect neither a header nor a trailer, so the checksum
        // has to be kept here. `inflating_` is set only after this succeeds, and the destructor
        // frees the stream on that flag alone.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
            throw LauncherError(FailureKind::not_an_archive, "unpack", name_, "out of memory");
        inflating_ = true;
    }
}

ArrivingMember::~ArrivingMember() {
    if (inflating_) inflateEnd(&stream_);
}

void ArrivingMember::ends_early() const {
    throw LauncherError(FailureKind::not_an_archive, "unpack", name_, "the archive ends inside the member's data");
}

std::size_t ArrivingMember::read_packed(char* out, std::size_t capacity) {
    // With a known size the fetch stays inside the member: 100 packed bytes with 90 fetched leave
    // 10, whatever the capacity. With an unknown size it may take in bytes that follow the data.
    const std::uint64_t left = sizes_follow_ ? capacity : packed_size_ - packed_fetched_;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
    if (wanted == 0) return 0;
    const std::size_t got = source_.read_arrived(data_offset_ + packed_fetched_, out, wanted);
    // Something was wanted here, so 0 means either a stop or an archive that is too short. Only
    // the second is an error.
    if (got == 0 && !source_.stopped()) ends_early();
    packed_fetched_ += got;
    return got;
}

std::size_t ArrivingMember::read(char* out, std::size_t capacity) {
    // A capacity of 0 returns 0 without marking the end, so it says nothing about whether the data
    // are complete.
    if (ended_ || capacity == 0) return 0;
    if (inflating_) return read_deflated(out, capacity);
    const std::size_t got = read_packed(out, capacity);
    packed_read_ = packed_fetched_;
    crc_ = add_to_crc32(crc_, out, got);
    // The end is noticed on the call after the last bytes, so a stored member's checksum is
    // compared only if the caller reads on until 0. A stop before the last byte leaves `ended_`
    // false.
    if (packed_read_ == packed_size_ && got == 0) {
        ended_ = true;
        if (crc_ != declared_crc_) {
            throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                                "CRC error: the member's bytes do not match the checksum it declares");
        }
    }
    return got;
}

std::size_t ArrivingMember::read_deflated(char* out, std::size_t capacity) {
    const auto room = static_cast<uInt>(std::min<std::size_t>(capacity, UINT_MAX));
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = room;
    while (stream_.avail_out > 0 && !ended_) {
        // Input left over from an earlier call is used up first. `next_in` still points into
        // `input_`, so that buffer must not be changed or resized between calls.
        if (stream_.avail_in == 0) {
            const std::size_t got = read_packed(input_.data(), std::min<std::size_t>(input_.size(), UINT_MAX));
            // Stopped, or for known sizes, the data all went in without their stream's end.
            if (got == 0 && source_.stopped()) break;
            if (got == 0) {
                throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                                    "the member's compressed data ends early");
            }
            stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
            stream_.avail_in = static_cast<uInt>(got);
        }
        // Z_BUF_ERROR only means that no progress was possible with the present input and room;
        // the loop then fetches more or ends.
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            ended_ = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            const std::string detail = stream_.msg != nullptr ? std::string(": ") + stream_.msg : "";
            throw LauncherError(FailureKind::not_an_archive, "unpack", name_, "malformed compressed data" + detail);
        }
    }
    // What inflate took: for data whose length follows, the bytes after it are the descriptor's.
    packed_read_ = packed_fetched_ - stream_.avail_in;
    // A stop can leave the output partly filled; those bytes are still counted and returned.
    const std::size_t produced = room - stream_.avail_out;
    crc_ = add_to_crc32(crc_, out, produced);
    // Checked in the call that reaches the stream's end, before its bytes are returned. Where the
    // sizes follow, the declared value is not yet known and the caller compares crc() itself.
    if (ended_ && !sizes_follow_ && crc_ != declared_crc_) {
        throw LauncherError(FailureKind::not_an_archive, "unpack", name_,
                            "CRC error: the member's bytes do not match the checksum it declares");
    }
    return produced;
}
