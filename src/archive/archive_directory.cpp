/*
 * Finds a ZIP archive's central directory, turns it into a list of members, and holds that list
 * against the archive's own layout. Both ways in start with a backward search for the end record;
 * the full reading then walks the entries front to back through a buffer, widens zip64 fields,
 * decodes names and refuses members that reach past the directory's start. The finished list can
 * then be checked for members that share bytes, and each entry against its local header. A record
 * that fails a check ends the work with a LauncherError, so a caller gets no half-read directory.
 */
#include "archive/archive_directory.h"

#include <algorithm>
#include <numeric>

#include "archive/member_name.h"
#include "platform/ascii_text.h"
#include "platform/launcher_error.h"

namespace {

constexpr std::size_t longest_comment = 0xFFFF;
constexpr std::uint16_t zip64_block = 0x0001;
constexpr unsigned made_on_unix = 3;

[[noreturn]] void malformed(const PositionalFile& archive, const std::string& reason) {
    throw LauncherError(FailureKind::not_an_archive, "unpack", archive.path(), "malformed archive: " + reason);
}

// A short read counts as a malformed archive, so callers can decode fixed offsets in the result
// without checking its length again.
std::string read_exactly(const PositionalFile& archive, std::uint64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    if (archive.read_at(offset, bytes.data(), length) != length) malformed(archive, "it ends inside a record");
    return bytes;
}

// The last end record whose comment fits before the file's end.
DirectoryPlace find_directory(const PositionalFile& archive) {
    const std::uint64_t file_size = archive.size();
    // The end record is followed by a comment of at most 65535 bytes, so it cannot begin earlier
    // than this tail. A smaller file is read whole.
    const std::size_t tail_length =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, directory_end_size + longest_comment));
    const std::uint64_t tail_offset = file_size - tail_length;
    const std::string tail = read_exactly(archive, tail_offset, tail_length);
    // Searches from the back, starting where a record without a comment would lie. A tail too
    // short for a record starts at 0, so the body does not run and the file is reported as no ZIP
    // archive.
    for (std::size_t at = tail_length >= directory_end_size ? tail_length - directory_end_size + 1 : 0; at-- > 0;) {
        const char* record = tail.data() + at;
        if (read_le32(record) != directory_end_signature) continue;
        // Signature bytes can turn up by chance, for instance inside a comment. With a 22-byte
        // record and a 100-byte tail, a match at 70 may declare a comment of up to 8 bytes; one
        // that declares 9 is passed over and the search goes on.
        if (at + directory_end_size + read_le16(record + 20) > tail_length) continue;
        DirectoryPlace place{.offset = read_le32(record + 16),
                             .size = read_le32(record + 12),
                             .entries = read_le16(record + 10),
                             .end = tail_offset + at};
        // From here on the record is taken as the real one: a failed check throws instead of
        // trying an earlier match.
        if (read_le16(record + 4) != 0 || read_le16(record + 6) != 0) malformed(archive, "it spans several disks");
        // A zip64 locator just before the end record points at the zip64 end record.
        if (place.end >= zip64_locator_size) {
            // Read from the file and not from `tail`, because with a long comment the locator can
            // lie before the tail's start.
            const std::string locator = read_exactly(archive, place.end - zip64_locator_size, zip64_locator_size);
            if (read_le32(locator.data()) == zip64_locator_signature) {
                const std::uint64_t end64 = read_le64(locator.data() + 8);
                // The zip64 record must fit whole between `end64` and the locator. The first test
                // comes first so that the subtraction in the second cannot wrap.
                if (end64 > place.end - zip64_locator_size ||
                    place.end - zip64_locator_size - end64 < zip64_directory_end_size) {
                    malformed(archive, "its zip64 end record lies outside it");
                }
                const std::string record64 = read_exactly(archive, end64, zip64_directory_end_size);
                if (read_le32(record64.data()) != zip64_directory_end_signature) {
                    malformed(archive, "no zip64 end record where its locator points");
                }
                // All four values are replaced together. `end` moves back to the zip64 record, so
                // the bounds check below keeps the directory clear of that record too.
                place = {.offset = read_le64(record64.data() + 48),
                         .size = read_le64(record64.data() + 40),
                         .entries = read_le64(record64.data() + 32),
                         .end = end64};
            }
        }
        // Compares by subtraction, since `offset + size` could wrap for 64-bit values. Once this
        // holds, the sum is at most `end`, which DirectoryReader relies on when it computes its
        // own end.
        if (place.offset > place.end || place.size > place.end - place.offset) {
            malformed(archive, "its central directory lies outside it");
        }
        // Each entry takes at least its fixed part, 46 bytes: a directory of 100 bytes can hold 2
        // entries, not 3. This also bounds the memory reserved for the entries by the directory's
        // real size.
        if (place.entries > place.size / directory_entry_size) {
            malformed(archive,
                      "its central directory is too short for its " + std::to_string(place.entries) + " entries");
        }
        return place;
    }
    throw LauncherError(FailureKind::not_an_archive, "unpack", archive.path(), "not a ZIP archive");
}

// Reads the directory front to back through a buffer of its own.
class DirectoryReader {
  public:
    DirectoryReader(const PositionalFile& archive, const DirectoryPlace& place)
        : archive_(archive), next_(place.offset), end_(place.offset + place.size) {}

    // The next `length` bytes of the directory.
    std::string_view take(std::size_t length) {
        // Measured from the first byte not yet handed out, not from `next_`, which is already
        // ahead by whatever is buffered.
        if (length > end_ - position()) malformed(archive_, "an entry runs past its central directory");
        // The view returned points into `buffer_`, and a refill shifts or reallocates it. A view
        // therefore holds only until the next call.
        if (buffer_.size() - used_ < length) {
            buffer_.erase(0, used_);
            used_ = 0;
            // Fetches a whole chunk where it can, more for a longer request, and less at the
            // directory's end. With 10 bytes unread and 46 wanted, 36 are missing but 65536 are
            // read if that many remain. The check above ensures that what remains covers the
            // request.
            const std::size_t more = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max<std::size_t>(length - buffer_.size(), chunk), end_ - next_));
            const std::size_t kept = buffer_.size();
            buffer_.resize(kept + more);
            if (archive_.read_at(next_, buffer_.data() + kept, more) != more) {
                malformed(archive_, "it ends inside its central directory");
            }
            next_ += more;
        }
        const std::string_view bytes(buffer_.data() + used_, length);
        used_ += length;
        return bytes;
    }

  private:
    static constexpr std::size_t chunk = 64 * 1024;
    // The directory offset of the next byte to hand out: what was fetched, less what is still
    // unread in the buffer.
    std::uint64_t position() const { return next_ - (buffer_.size() - used_); }

    const PositionalFile& archive_;
    std::uint64_t next_;
    const std::uint64_t end_;
    std::string buffer_;
    std::size_t used_ = 0;
};

// The zip64 block of a directory entry holds, in this order, those of its fields that say so.
void read_entry_zip64(DirectoryEntry& entry, std::string_view extra) {
    // A 32-bit field at its marker value says that the real number is in the zip64 block. Without
    // such a block the value stands as it was read.
    const bool size_there = entry.fields.size == zip64_marker;
    const bool packed_there = entry.fields.packed_size == zip64_marker;
    const bool offset_there = entry.local_offset == zip64_marker;
    if (!size_there && !packed_there && !offset_there) return;
    const std::optional<std::string_view> block = find_extra_block(extra, zip64_block);
    if (!block) return;
    std::string_view rest = *block;
    const auto take = [&](bool there, std::uint64_t& field) {
        // Fields that are not marked take no room in the block. If only the size and the offset
        // are marked, the first 8 bytes are the size and the next 8 the offset. A block that is
        // too short leaves the remaining fields as they were.
        if (!there || rest.size() < 8) return;
        field = read_le64(rest.data());
        rest.remove_prefix(8);
    };
    take(size_there, entry.fields.size);
    take(packed_there, entry.fields.packed_size);
    take(offset_there, entry.local_offset);
}

std::string quoted_name(std::string_view name) { return "\"" + printable_text(name) + "\""; }

}  // namespace

DirectoryPlace read_directory_place(const PositionalFile& archive) { return find_directory(archive); }

ArchiveDirectory read_archive_directory(const PositionalFile& archive) {
    const DirectoryPlace place = find_directory(archive);
    ArchiveDirectory directory;
    directory.offset = place.offset;
    // The count was checked against the directory's size in find_directory, so a false count
    // cannot ask for more than the file could hold.
    directory.entries.reserve(static_cast<std::size_t>(place.entries));
    DirectoryReader reader(archive, place);
    for (std::uint64_t i = 0; i < place.entries; ++i) {
        const std::string_view fixed = reader.take(directory_entry_size);
        if (read_le32(fixed.data()) != directory_entry_signature) {
            malformed(archive, "entry " + std::to_string(i) + " of its central directory is not one");
        }
        // Everything needed from the fixed part is read before the next take(), which may move the
        // buffer under `at`.
        const char* at = fixed.data();
        DirectoryEntry entry;
        const unsigned made_by = read_le16(at + 4);
        entry.fields.flags = read_le16(at + 8);
        entry.fields.method = read_le16(at + 10);
        entry.fields.crc = read_le32(at + 16);
        entry.fields.packed_size = read_le32(at + 20);
        entry.fields.size = read_le32(at + 24);
        const std::size_t name_length = read_le16(at + 28);
        const std::size_t extra_length = read_le16(at + 30);
        const std::size_t comment_length = read_le16(at + 32);
        const std::uint32_t attributes = read_le32(at + 38);
        entry.local_offset = read_le32(at + 42);
        // The high byte of `made_by` names the system, and only for Unix do the upper 16 bits of
        // the attributes hold a mode: 0x81A40000 gives 0100644. Other archives keep mode 0.
        if ((made_by >> 8) == made_on_unix) entry.mode = (attributes >> 16) & 0177777u;
        // The reader's buffer moves on: the name is kept in the directory's own text.
        entry.name = directory.names.add(reader.take(name_length));
        // `extra` is used by the zip64 step and the name decoding, so both must come before the
        // comment is taken.
        const std::string_view extra = reader.take(extra_length);
        read_entry_zip64(entry, extra);
        const std::string path_name = decode_member_name(entry.name, entry.fields.flags, extra);
        entry.path_name = path_name == entry.name ? entry.name : directory.names.add(path_name);
        reader.take(comment_length);
        // zip64 fields reach 2^64: every member's records lie before the directory.
        if (entry.local_offset >= place.offset || entry.fields.packed_size > place.offset - entry.local_offset) {
            malformed(archive, quoted_name(entry.name) + " says its data take " +
                                   std::to_string(entry.fields.packed_size) + " bytes from offset " +
                                   std::to_string(entry.local_offset) + ", past the archive's members");
        }
        directory.entries.push_back(std::move(entry));
    }
    return directory;
}

std::vector<std::uint64_t> member_ends(const ArchiveDirectory& directory, const std::filesystem::path& archive) {
    const std::vector<DirectoryEntry>& entries = directory.entries;
    // Sorts indices and leaves the entries in place, so the result can be written back in the
    // directory's order.
    std::vector<std::uint32_t> by_offset(entries.size());
    std::iota(by_offset.begin(), by_offset.end(), 0u);
    std::sort(by_offset.begin(), by_offset.end(),
              [&](std::uint32_t a, std::uint32_t b) { return entries[a].local_offset < entries[b].local_offset; });
    std::vector<std::uint64_t> ends(entries.size());
    for (std::size_t i = 0; i < by_offset.size(); ++i) {
        const DirectoryEntry& entry = entries[by_offset[i]];
        const bool last = i + 1 == by_offset.size();
        const std::uint64_t end = last ? directory.offset : entries[by_offset[i + 1]].local_offset;
        ends[by_offset[i]] = end;
        // The least room a member needs before its data. The local header's extra field is not
        // counted, as the directory does not give its length.
        const std::uint64_t least = local_header_size + entry.name.size();
        // With a 30-byte header, a 5-byte name and 100 packed bytes at offset 0, the next member
        // may start at 135 but not at 134. Two entries at one offset leave 0 bytes between them
        // and always fail. Each subtraction is guarded by the test before it.
        if (end < entry.local_offset || end - entry.local_offset < least ||
            end - entry.local_offset - least < entry.fields.packed_size) {
            const std::string other = last ? "the central directory" : quoted_name(entries[by_offset[i + 1]].name);
            throw LauncherError(FailureKind::not_an_archive, "unpack", archive,
                                "malformed archive: its members' data overlap (" + quoted_name(entry.name) +
                                    " runs into " + other + ")");
        }
    }
    return ends;
}

// Reports the first disagreement only, in the order of the tests; a header that passes them all
// returns without effect.
void check_local_header(const DirectoryEntry& entry, std::string_view local_name, const MemberFields& local) {
    std::string what;
    // The raw bytes may differ where the encodings do: what counts is the name each one reads as.
    if (local_name != entry.path_name) {
        what = "name (" + quoted_name(local_name) + " in its local header)";
    } else if (local.method != entry.fields.method) {
        what = "compression method";
    } else if (!local.has_data_descriptor() && local.crc != entry.fields.crc) {
        // With a data descriptor the local header's checksum and sizes are not final, so this test
        // and the two after it are skipped.
        what = "CRC";
    } else if (!local.has_data_descriptor() && local.size != entry.fields.size) {
        what = "size (" + std::to_string(local.size) + " bytes in its local header, " +
               std::to_string(entry.fields.size) + " in the central directory)";
    } else if (!local.has_data_descriptor() && local.packed_size != entry.fields.packed_size) {
        what = "compressed size (" + std::to_string(local.packed_size) + " bytes in its local header, " +
               std::to_string(entry.fields.packed_size) + " in the central directory)";
    } else {
        return;
    }
    throw LauncherError(
        FailureKind::not_an_archive, "unpack", printable_text(entry.name),
        "malformed archive: the member's local header and the central directory disagree on its " + what);
}
