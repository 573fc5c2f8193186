/*
 * Decodes one ZIP member piece by piece from an archive that several readers may share. Stored and
 * deflated members are fetched as raw bytes and decoded and checksummed here, and other methods
 * are left to libzip. The archive's mutex is held only around libzip calls, so inflating runs
 * outside it. A member whose packed bytes fit the input buffer is read whole during construction,
 * and later reads need neither the lock nor libzip.
 */
#include "install/member_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/launcher_error.h"
#include "platform/path_text.h"

namespace {

std::string open_failure_reason(int code) {
    if (code == ZIP_ER_NOZIP) return "not a ZIP archive";
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string before zip_error_fini releases what the text may point to.
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return reason;
}

}  // namespace

SharedArchive::SharedArchive(const std::filesystem::path& file) {
    int open_error = 0;
    archive_ = zip_open(path_text(file).c_str(), ZIP_RDONLY, &open_error);
    if (archive_ == nullptr) throw LauncherError("unpack", file, open_failure_reason(open_error));
}

SharedArchive::~SharedArchive() { zip_discard(archive_); }

MemberReader::MemberReader(SharedArchive& archive, const PlannedMember& member, std::vector<char>& input)
    : archive_(archive), input_(input) {
    if (member.stored_as == StoredAs::stored) decoding_ = Decoding::stored;
    if (member.stored_as == StoredAs::deflated) decoding_ = Decoding::deflated;
    crc_declared_ = member.crc_declared;
    declared_crc_ = member.crc;
    // Held to the end of the constructor, read_whole included.
    const std::lock_guard lock(archive.mutex);
    zip_t* zip = archive.get();
    const char* name = zip_get_name(zip, member.index, 0);
    name_ = name != nullptr ? name : "member " + std::to_string(member.index);
    // Raw deflate data: ZIP members carry no zlib header.
    if (decoding_ == Decoding::deflated) {
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw LauncherError("unpack", name_, "out of memory");
        inflating_ = true;
    }
    // ZIP_FL_COMPRESSED yields the packed bytes untouched; with 0, libzip hands out decoded data.
    member_ = zip_fopen_index(zip, member.index, decoding_ == Decoding::by_libzip ? 0 : ZIP_FL_COMPRESSED);
    if (member_ == nullptr) {
        // The destructor does not run when a constructor throws, so each failure path releases
        // what was already acquired.
        if (inflating_) inflateEnd(&stream_);
        throw LauncherError("unpack", name_, zip_strerror(zip));
    }
    // Strictly smaller, so that the loop in read_whole has room left to ask again and see the end.
    // With 100 packed bytes and a buffer of 4096, one read returns 100 and the next, asking for
    // 3996, returns 0.
    const bool fits = member.packed_size < input.size();
    if (decoding_ != Decoding::by_libzip && fits) {
        try {
            read_whole();
        } catch (const LauncherError&) {
            if (inflating_) inflateEnd(&stream_);
            zip_fclose(member_);
            throw;
        }
    }
}

MemberReader::~MemberReader() {
    if (inflating_) inflateEnd(&stream_);
    if (member_ == nullptr) return;
    const std::lock_guard lock(archive_.mutex);
    zip_fclose(member_);
}

// Called with the lock held. libzip reads no more than the compressed size, which fits.
void MemberReader::read_whole() {
    while (read_ahead_ < input_.size()) {
        const zip_int64_t got = zip_fread(member_, input_.data() + read_ahead_, input_.size() - read_ahead_);
        if (got < 0) throw LauncherError("unpack", name_, zip_file_strerror(member_));
        if (got == 0) break;
        read_ahead_ += static_cast<std::size_t>(got);
    }
    zip_fclose(member_);
    // Tells read_raw that nothing follows the bytes read ahead, and spares the destructor the
    // lock.
    member_ = nullptr;
    if (decoding_ == Decoding::deflated) {
        stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
        stream_.avail_in = static_cast<uInt>(read_ahead_);
        // zlib now reads straight from the buffer, so these bytes count as taken and read_deflated
        // never refills over them. A stored member leaves them for read_raw to copy out.
        read_ahead_taken_ = read_ahead_;
        input_ended_ = true;
    }
}

// With a nonzero capacity, 0 means the end of the member. Callers must read until then, since the
// checksum may be compared only on that last call.
std::size_t MemberReader::read(char* out, std::size_t capacity) {
    if (ended_ || capacity == 0) return 0;
    switch (decoding_) {
        case Decoding::stored:
            return read_stored(out, capacity);
        case Decoding::deflated:
            return read_deflated(out, capacity);
        case Decoding::by_libzip:
            break;
    }
    const std::size_t got = read_raw(out, capacity);
    ended_ = got == 0;
    return got;
}

std::size_t MemberReader::read_raw(char* out, std::size_t capacity) {
    // With 10 bytes read ahead and a capacity of 4, successive calls give 4, 4 and 2, then 0.
    if (read_ahead_taken_ < read_ahead_) {
        const std::size_t got = std::min(capacity, read_ahead_ - read_ahead_taken_);
        std::memcpy(out, input_.data() + read_ahead_taken_, got);
        read_ahead_taken_ += got;
        return got;
    }
    if (member_ == nullptr) return 0;
    const std::lock_guard lock(archive_.mutex);
    const zip_int64_t got = zip_fread(member_, out, capacity);
    if (got < 0) throw LauncherError("unpack", name_, zip_file_strerror(member_));
    return static_cast<std::size_t>(got);
}

std::size_t MemberReader::read_stored(char* out, std::size_t capacity) {
    const std::size_t got = read_raw(out, capacity);
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out), got));
    if (got == 0) {
        // The end shows only as an empty read, so a mismatch throws after all the bytes were
        // handed out.
        ended_ = true;
        check_sum();
    }
    return got;
}

std::size_t MemberReader::read_deflated(char* out, std::size_t capacity) {
    // zlib counts in uInt, so a larger capacity is served in part.
    const auto room = static_cast<uInt>(std::min<std::size_t>(capacity, UINT_MAX));
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = room;
    while (stream_.avail_out > 0 && !ended_) {
        // Refilled only once zlib has used up its input, because the refill overwrites the same
        // buffer.
        if (stream_.avail_in == 0 && !input_ended_) {
            const std::size_t got = read_raw(input_.data(), std::min<std::size_t>(input_.size(), UINT_MAX));
            input_ended_ = got == 0;
            stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
            stream_.avail_in = static_cast<uInt>(got);
        }
        // Called even when the input has ended, as zlib may still hold output that did not fit
        // before.
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            // Z_BUF_ERROR means no progress was possible. The loop guarantees output room, so with
            // the input exhausted the data is cut short; otherwise the next round goes on.
            ended_ = true;
        } else if (result == Z_BUF_ERROR && stream_.avail_in == 0 && input_ended_) {
            throw LauncherError("unpack", name_, "the member's compressed data ends early");
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            const std::string detail = stream_.msg != nullptr ? std::string(": ") + stream_.msg : "";
            throw LauncherError("unpack", name_, "malformed compressed data" + detail);
        }
    }
    // A room of 4096 with 1096 left over means 3000 bytes were produced.
    const std::size_t produced = room - stream_.avail_out;
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out), produced));
    if (ended_) check_sum();
    return produced;
}

void MemberReader::check_sum() const {
    // A member that declares no checksum passes without comparison.
    if (crc_declared_ && crc_ != declared_crc_) {
        throw LauncherError("unpack", name_, "CRC error: the member's bytes do not match the checksum it declares");
    }
}
