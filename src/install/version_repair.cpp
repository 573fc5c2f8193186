/*
 * Rebuilds the broken files of an installed version. Each broken member is taken from a file on
 * disk recorded with the same size and CRC-32, or else fetched by byte ranges from the release
 * archive. mend_version drives the work: find_donors indexes the candidates, copy_from_donor and
 * then fetch_member fill a CheckedOutput, and its close_matching decides whether the bytes count.
 * No target is replaced until every partial copy has matched; the partials are then flushed,
 * renamed over their targets, and the folders flushed. A LauncherError on that path removes the
 * partials still waiting and is thrown again as version_unrepaired, with a note for the player.
 */
#include "install/version_repair.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "archive/member_output.h"
#include "archive/zip_records.h"
#include "install/release_address.h"
#include "net/span_fetch.h"
#include "platform/ascii_text.h"
#include "platform/crc32.h"
#include "platform/creation_mask.h"
#include "platform/durable_files.h"
#include "platform/entry_state.h"
#include "platform/file_identity.h"
#include "platform/file_stamp.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/plain_file.h"
#include "platform/renames.h"
#include "platform/worker_pool.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t buffer_size = 256 * 1024;

// A failure of the repair with what the player is told of it.
LauncherError release_changed(const std::string& address, const std::string& tag, const std::string& reason) {
    // The reason is the technical text; the note is what note_of later passes on unchanged, so the
    // player reads that the release changed rather than which check failed.
    return LauncherError("repair version", address, reason)
        .with_note("la release « " + printable_text(tag) + " » a changé sur le serveur depuis l'installation");
}

// A file of the version written anew beside it, counting its bytes and their CRC-32 on the way.
class CheckedOutput {
  public:
    CheckedOutput(fs::path partial, unsigned mode_bits) : path_(std::move(partial)), mode_bits_(mode_bits) { open(); }
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;
    // file_ is null once close_matching has closed the file, so it is closed here only when a copy
    // or a fetch was left midway.
    ~CheckedOutput() {
        if (file_ != nullptr) std::fclose(file_);
    }

    // Starts the file again, empty: the bytes of a source that did not match go.
    void restart() {
        // Works on an open file and on one close_matching already closed, which is why a caller
        // may restart after a donor that failed at any point.
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        open();
    }

    void write(const char* data, std::size_t length) {
        if (length == 0) return;
        // A short write throws before the CRC and size move, so both cover only bytes that stdio
        // accepted in full.
        if (std::fwrite(data, 1, length, file_) != length)
            throw LauncherError("write", path_, system_error_code(errno));
        crc_ = add_to_crc32(crc_, data, length);
        size_ += length;
    }

    // Closes the file; whether it holds the bytes `member` records.
    bool close_matching(const RecordedMember& member) {
        // fclose writes out what stdio still buffers, so a full disk may show only here. file_ is
        // cleared before the throw, or the destructor would close the same stream twice.
        const bool failed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed) throw LauncherError("write", path_, system_error_code(errno));
#ifndef _WIN32
        // Created less the umask, as the unpacking does: only owner bits it took need setting again.
        if ((mode_bits_ & file_creation_mask()) != 0) {
            std::error_code error;
            fs::permissions(path_, static_cast<fs::perms>(mode_bits_), error);
            if (error) throw LauncherError("set permissions", path_, error);
        }
#endif
        // Size and CRC-32 must both agree. An empty member matches when nothing was written, since
        // both counters start at 0 and the CRC-32 of no bytes is 0.
        return size_ == member.size && crc_ == member.crc32;
    }

    const fs::path& path() const { return path_; }

  private:
    void open() {
        // Mode bits of 0 mean the record gave none, and the file gets the usual 0666. The counters
        // are reset below so that a restarted file is judged on its new bytes alone.
        file_ = create_plain_file(path_, mode_bits_ != 0 ? mode_bits_ : 0666u);
        if (file_ == nullptr) throw LauncherError("write", path_, system_error_code(errno));
        crc_ = 0;
        size_ = 0;
    }

    fs::path path_;
    unsigned mode_bits_;
    std::FILE* file_ = nullptr;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};

// Inflates a deflated member's bytes as they arrive into `output`.
class RawInflater {
  public:
    explicit RawInflater(CheckedOutput& output) : output_(output) {
        // Negative window bits tell zlib to expect raw deflate data, as ZIP members hold it,
        // without the zlib header and checksum; the member's own CRC-32 is checked by
        // CheckedOutput instead.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw LauncherError("repair version", "inflate", "no memory");
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
    ~RawInflater() { inflateEnd(&stream_); }

    // False when the bytes are no deflate stream.
    bool feed(std::string_view bytes) {
        // zlib's next_in may be declared non-const, hence the cast; inflate only reads the input.
        // The bytes need to stay valid only during this call, because next_in is set anew for each
        // chunk.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        while (!ended_ && stream_.avail_in > 0) {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) return false;
            // avail_out is the room left, so the difference is what this round produced: a buffer
            // of 262144 bytes with 262044 left gives 100 bytes to write.
            output_.write(buffer_.data(), buffer_.size() - stream_.avail_out);
            ended_ = result == Z_STREAM_END;
        }
        return true;
    }

    bool ended() const { return ended_; }

  private:
    CheckedOutput& output_;
    z_stream stream_{};
    std::vector<char> buffer_ = std::vector<char>(buffer_size);
    bool ended_ = false;
};

// What the requests for parts of the release send back: its strong ETag, else its date.
std::string validator_of(const VersionRecord& record) {
    // A weak ETag, marked by W/, does not promise identical bytes, so it cannot vouch that a range
    // belongs to the same archive. The result is empty when the record holds neither a strong ETag
    // nor a date.
    if (!record.etag.empty() && !record.etag.starts_with("W/")) return record.etag;
    return record.last_modified;
}

// Fetches `member` from the release archive at `address` into `output`: its local header, then
// its data, each by a Range request.
void fetch_member(const std::string& address, const VersionRecord& record, const RecordedMember& member,
                  const DownloadOptions& options, CheckedOutput& output, const std::atomic<bool>& cancel) {
    // The local header is fetched first because its name and extra field may differ in length from
    // those in the central directory, so the start of the data cannot be computed from the record
    // alone.
    RangeRequest request{
        .first = member.local_header_offset, .length = local_header_size, .validator = validator_of(record)};
    std::string header;
    const auto append = [&](std::string_view bytes) {
        header.append(bytes);
        return true;
    };
    std::optional<std::uint64_t> whole_length;
    if (!fetch_range(address, request, options, append, cancel, &whole_length)) {
        throw LauncherError("repair version", address, "cancelled");
    }
    // An archive of another length is another archive, and the recorded offsets mean nothing in
    // it. The check is skipped when the fetch gave no whole length.
    if (whole_length && *whole_length != record.archive_size) {
        throw release_changed(address, record.tag,
                              "the archive on the server is " + std::to_string(*whole_length) + " bytes long, not " +
                                  std::to_string(record.archive_size));
    }
    const std::optional<LocalHeader> local = read_local_header(header);
    // A header that does not parse, or that names another method, shows that the recorded offset
    // no longer leads to this member; going on would read unrelated bytes.
    if (!local || local->fields.method != member.method) {
        throw release_changed(address, record.tag, "no local header of that member where the record says");
    }
    // Nothing to fetch: the output stays empty, and the caller's close_matching still decides
    // whether an empty file is right.
    if (member.packed_size == 0) return;
    // For a header at offset 1000 whose length() is 42, the data start at 1042; with a packed_size
    // of 500 the request covers bytes 1042 to 1541. The validator set for the header request is
    // kept, so both requests ask for the same archive.
    request.first = member.local_header_offset + local->length();
    request.length = member.packed_size;
    bool fetched = false;
    if (member.method == method_stored) {
        fetched = fetch_range(
            address, request, options,
            [&](std::string_view bytes) {
                output.write(bytes.data(), bytes.size());
                return true;
            },
            cancel);
    } else if (member.method == method_deflated) {
        RawInflater inflater(output);
        bool inflated = true;
        fetched = fetch_range(
            address, request, options,
            [&](std::string_view bytes) {
                // Returning false from the callback refuses the rest of the data; `inflated` keeps
                // the reason for the test after the fetch.
                inflated = inflater.feed(bytes);
                return inflated;
            },
            cancel);
        // Tested before `fetched` alone, so that bad data are reported as a changed release and
        // not as a cancel. A fetch that completed without reaching the end of the deflate stream
        // counts as bad data too.
        if (!inflated || (fetched && !inflater.ended())) {
            throw release_changed(address, record.tag, "the member's data are no deflate stream");
        }
    } else {
        throw LauncherError(
            "repair version", address,
            "the member is stored by method " + std::to_string(member.method) + ", which a repair does not read")
            .with_note("la release range ce fichier d'une façon que la réparation ne lit pas");
    }
    // A cancel leaves by an exception, not by a return value, and mend_version cleans up after it
    // as after any other failure.
    if (!fetched) throw LauncherError("repair version", address, "cancelled");
}

// Files of installed versions (other ones, and the intact files of this one) by size and CRC-32.
using Donors = std::multimap<std::pair<std::uint64_t, std::uint32_t>, fs::path>;

// Builds the index from records alone, without opening a file: an entry is only a candidate, and
// copy_from_donor checks its bytes. Equal keys keep their order of insertion, so intact files of
// this version are tried before those of other versions.
Donors find_donors(const StoreLayout& store, const std::string& name, const VersionRecord& record,
                   const VersionCheck& check) {
    Donors donors;
    const std::set<std::size_t> broken(check.broken.begin(), check.broken.end());
    for (std::size_t index = 0; index < record.members.size(); ++index) {
        // A broken file cannot serve as a source, not even for another member with the same
        // content.
        if (broken.contains(index)) continue;
        const RecordedMember& member = record.members[index];
        donors.emplace(std::pair(member.size, member.crc32), recorded_member_file(store.version(name), member));
    }
    std::vector<std::string> versions;
    try {
        versions = list_versions(store);
    } catch (const LauncherError&) {
        // Other versions only spare a download, so failing to list them is no failure of the
        // repair: the files of this version found so far still serve.
        return donors;
    }
    for (const std::string& other : versions) {
        if (other == name) continue;
        std::optional<VersionRecord> other_record;
        try {
            other_record = read_version_record(version_record_path(store, other));
        } catch (const LauncherError&) {
            continue;  // a damaged record gives nothing
        }
        if (!other_record) continue;
        for (const RecordedMember& member : other_record->members) {
            donors.emplace(std::pair(member.size, member.crc32), recorded_member_file(store.version(other), member));
        }
    }
    return donors;
}

// Copies the first donor of `member`'s bytes that still holds them into `output`.
bool copy_from_donor(const Donors& donors, const RecordedMember& member, CheckedOutput& output) {
    // Returns true with the output closed and matching. On false the output may be open, closed or
    // filled with a donor's wrong bytes, so the caller has to restart it before writing.
    const auto [first, last] = donors.equal_range(std::pair(member.size, member.crc32));
    std::vector<char> buffer(buffer_size);
    for (auto donor = first; donor != last; ++donor) {
        std::error_code error;
        const std::optional<EntryState> state = entry_state(donor->second, error);
        // Anything but a plain file of the recorded size is passed over before a byte is read; a
        // file altered without a change of size is caught by the CRC-32 after the copy.
        if (!state || state->kind != EntryKind::file || state->stamp.size != member.size) continue;
        std::ifstream input(donor->second, std::ios::binary);
        if (!input) continue;
        output.restart();
        while (input) {
            input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // The last read usually comes up short and sets the stream's fail state, yet its bytes
            // count: a 600 KiB donor is written as 256, 256 and 88 KiB. For 512 KiB a third read
            // gives 0 bytes, which write ignores.
            output.write(buffer.data(), static_cast<std::size_t>(input.gcount()));
        }
        // A read error rejects the donor without closing the output; the next restart, or the
        // destructor, does that.
        if (!input.bad() && output.close_matching(member)) return true;
    }
    return false;
}

// One file taken again, waiting beside the version to replace its broken one.
struct MendedFile {
    // Position in the record's members, used after the renames to update the right entry.
    std::size_t index;
    fs::path partial;
    fs::path target;
};

// The player's words for why a repair failed.
std::string note_of(const LauncherError& failure, const std::string& tag) {
    // A note set where the failure arose is more precise than one drawn from its kind, so it wins;
    // release_changed relies on this.
    if (!failure.note().empty()) return failure.note();
    switch (failure.kind()) {
        case FailureKind::connection:
            return "pas de connexion au serveur";
        case FailureKind::server_refused:
            return "le serveur n'a pas fourni une partie de l'archive de la release « " + printable_text(tag) + " »";
        case FailureKind::disk_full:
            return "le disque est plein";
        case FailureKind::read_only:
        case FailureKind::access_denied:
            return "le dossier de la version ne peut pas être écrit";
        default:
            return printable_text(failure.reason());
    }
}

}  // namespace

RepairOutcome repair_version(const StoreLayout& store, const std::string& name, const InstallSettings& settings,
                             const std::atomic<bool>& cancel) {
    return mend_version(store, name, look_at_version(store, name), settings, cancel);
}

// `look` is taken by value because its record is updated in place and then saved. Without a record
// there is nothing to compare with or fetch from, and the outcome returns with `checked` unset and
// the record's failure, if there was one.
RepairOutcome mend_version(const StoreLayout& store, const std::string& name, VersionLook look,
                           const InstallSettings& settings, const std::atomic<bool>& cancel) {
    RepairOutcome outcome;
    outcome.record_failure = look.record_failure;
    if (!look.record) return outcome;
    outcome.checked = true;
    const fs::path record_file = version_record_path(store, name);
    const fs::path folder = store.version(name);
    std::optional<VersionRecord>& record = look.record;
    const VersionCheck& check = look.check;
    std::error_code error;
    std::vector<MendedFile> mended;
    if (!check.broken.empty()) {
        // What a repair killed before its end left beside the version.
        remove_dead_partial_copies(folder);
        try {
            const Donors donors = find_donors(store, name, *record, check);
            const std::string address = release_address(settings.release_base, record->tag);
            for (const std::size_t index : check.broken) {
                const RecordedMember& member = record->members[index];
                // The member's index goes into the name, so that two broken members never share a
                // partial copy.
                const fs::path partial = partial_copy_path(folder / ("repair-" + std::to_string(index)));
                // Listed before the file is created, so that the catch below removes it even when
                // creating or filling it fails.
                mended.push_back({.index = index, .partial = partial, .target = recorded_member_file(folder, member)});
                CheckedOutput output(partial, member.mode != 0 ? file_mode(member.mode, file_creation_mask()) : 0);
                // The donor's copy is already closed and checked here; the download is reached
                // only when no donor matched.
                if (copy_from_donor(donors, member, output)) continue;
                output.restart();
                fetch_member(address, *record, member, settings.download, output, cancel);
                if (!output.close_matching(member)) {
                    throw release_changed(address, record->tag,
                                          "the member \"" + member.path + "\" no longer has the recorded CRC-32");
                }
            }
            // A folder the player put in a file's place is never replaced; refused before any
            // file is, so that the version stays as it was.
            for (const MendedFile& file : mended) {
                const std::optional<EntryState> state = entry_state(file.target, error);
                if (state && state->kind == EntryKind::folder) {
                    throw LauncherError("repair version", file.target, "a folder stands in the file's place")
                        .with_note("un dossier est à la place du fichier " +
                                   printable_text(record->members[file.index].path));
                }
            }
            std::vector<fs::path> partials;
            for (const MendedFile& file : mended) partials.push_back(file.partial);
            // Flushed before any rename: otherwise a power cut could leave a target's name on a
            // file whose contents never reached the disk.
            flush_files(partials);
            std::set<fs::path> folders;
            for (const MendedFile& file : mended) {
                // The folder itself may be gone along with the broken file, so it is made again
                // before the rename.
                fs::create_directories(file.target.parent_path(), error);
                if (error) throw LauncherError("create folder", file.target.parent_path(), error);
                rename_replacing_file(file.partial, file.target);
                folders.insert(file.target.parent_path());
            }
            // Makes the renames themselves durable. The set holds each folder once, however many
            // files were replaced in it.
            for (const fs::path& written : folders) flush_folder(written);
        } catch (const LauncherError& failure) {
            // Partials already renamed no longer exist under this name, so removing them does
            // nothing, and targets already replaced keep their new files. Errors of the removal
            // are ignored in favour of the failure being reported.
            for (const MendedFile& file : mended) fs::remove(file.partial, error);
            throw LauncherError(FailureKind::version_unrepaired, "repair version", folder, failure.what())
                .with_detail(name)
                .with_note(note_of(failure, record->tag));
        }
        for (const MendedFile& file : mended) {
            const RecordedMember& member = record->members[file.index];
            if (const std::optional<FileStamp> stamp = file_stamp(file.target, error)) {
                // The new file has its own modification time, so the record must take it over to
                // describe what is now on disk. When the stamp cannot be read, the old time stays.
                record->members[file.index].modified_ns = static_cast<std::int64_t>(stamp->modified.count());
            }
            outcome.repaired.push_back(member.path);
        }
    }
    if (!mended.empty()) {
        try {
            // The files are already in place, so a record that cannot be saved does not turn the
            // repair into a failure; the outcome still lists what was repaired.
            write_version_record(record_file, *record);
        } catch (const LauncherError&) {
        }
    }
    return outcome;
}
