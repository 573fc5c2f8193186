/*
 * Tells whether an installed version still matches its record, and words the line about repaired
 * files. look_at_version reads the record, makes sure the folder is the recorded one, then has
 * check_version_files compare the files on a pool of threads. Files that only changed their time
 * get the new one written back to the record. The positions in the resulting check index the
 * members of the record returned with it, so the two belong together.
 */
#include "store/version_check.h"

#include <algorithm>
#include <fstream>

#include "platform/ascii_text.h"
#include "platform/crc32.h"
#include "platform/entry_state.h"
#include "platform/file_identity.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"
#include "platform/worker_pool.h"

namespace fs = std::filesystem;

namespace {

// The CRC-32 of the file's bytes; empty when it cannot be read.
std::optional<std::uint32_t> crc_of_file(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) return std::nullopt;
    std::vector<char> buffer(256 * 1024);
    std::uint32_t crc = 0;
    // The last read usually comes up short and ends the loop, but its bytes still count through
    // gcount: a file of 300 KiB adds 262144 bytes, then 45056.
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        crc = add_to_crc32(crc, buffer.data(), static_cast<std::size_t>(input.gcount()));
    }
    // Reaching the end also sets the fail bit, so only bad() tells a read error from a normal end.
    if (input.bad()) return std::nullopt;
    return crc;
}

}  // namespace

VersionCheck check_version_files(const fs::path& folder, const VersionRecord& record) {
    // Each file's verdict in its own slot: the looks run on a few threads, as thousands of them
    // wait mostly on the kernel.
    enum class Verdict : unsigned char { whole, broken, retimed };
    struct Look {
        Verdict verdict = Verdict::whole;
        std::int64_t modified = 0;
    };
    std::vector<Look> looks(record.members.size());
    const auto look_at = [&](std::size_t index) {
        const RecordedMember& member = record.members[index];
        const fs::path file = recorded_member_file(folder, member);
        std::error_code error;
        const std::optional<EntryState> state = entry_state(file, error);
        // A missing entry, one that is not a file or one of another size is broken without reading
        // a byte.
        if (!state || state->kind != EntryKind::file || state->stamp.size != member.size) {
            looks[index].verdict = Verdict::broken;
            return;
        }
        const std::int64_t modified = static_cast<std::int64_t>(state->stamp.modified.count());
        if (modified == member.modified_ns) return;
        // Touched, or copied back by hand: only its bytes tell.
        looks[index] = {crc_of_file(file) == member.crc32 ? Verdict::retimed : Verdict::broken, modified};
    };
    constexpr std::size_t files_per_job = 256;
    // Rounded up so that the last, partly filled job is not lost: 600 files make 3 jobs, the third
    // covering 512 to 599. Up to 256 files stay on one thread.
    const std::size_t jobs = (looks.size() + files_per_job - 1) / files_per_job;
    WorkerPool pool(jobs > 1 ? threads_per_core(4) : 1);
    pool.run(jobs, [&](std::size_t, std::size_t job) {
        const std::size_t end = std::min(looks.size(), (job + 1) * files_per_job);
        for (std::size_t index = job * files_per_job; index < end; ++index) look_at(index);
    });

    VersionCheck check;
    // Gathered after the pool is done, so both lists come out in member order whichever thread
    // finished first.
    for (std::size_t index = 0; index < looks.size(); ++index) {
        if (looks[index].verdict == Verdict::broken) check.broken.push_back(index);
        if (looks[index].verdict == Verdict::retimed) check.retimed.emplace_back(index, looks[index].modified);
    }
    return check;
}

VersionLook look_at_version(const StoreLayout& store, const std::string& name) {
    VersionLook look;
    const fs::path record_file = version_record_path(store, name);
    std::optional<VersionRecord> record;
    try {
        record = read_version_record(record_file);
    } catch (const LauncherError& failure) {
        // `record` stays empty here as for a version without one; only this text tells the two
        // apart.
        look.record_failure = failure.what();
        return look;
    }
    const fs::path folder = store.version(name);
    std::error_code error;
    if (!record || !fs::is_directory(folder, error)) return look;
    // A folder made anew under the version's name is not the one recorded: it runs as it is.
    if (record->folder_device != 0 || record->folder_file != 0) {
        const std::optional<FileIdentity> identity = file_identity(folder, error);
        if (!identity || identity->device != record->folder_device || identity->file != record->folder_file)
            return look;
    }
    look.check = check_version_files(folder, *record);
    if (!look.check.retimed.empty()) {
        // The record in memory gets the new times even when writing it below fails, so the caller
        // sees the current ones.
        for (const auto& [index, modified] : look.check.retimed) record->members[index].modified_ns = modified;
        // The files are whole either way; a record left with old times only costs the next Run
        // their CRC-32.
        try {
            write_version_record(record_file, *record);
        } catch (const LauncherError&) {
        }
    }
    // Set only once the files have been compared: an empty record therefore comes with an empty
    // check.
    look.record = std::move(record);
    return look;
}

std::string repaired_files_text(const std::vector<std::string>& repaired) {
    constexpr std::size_t named = 5;
    std::string names;
    for (std::size_t index = 0; index < repaired.size() && index < named; ++index) {
        if (index > 0) names += ", ";
        names += printable_text(repaired[index]);
    }
    // Seven files give "Réparé : 7 fichiers (a, b, c, d, e et 2 autres)"; with six the end reads
    // "et 1 autre".
    if (repaired.size() > named) {
        const std::size_t others = repaired.size() - named;
        names += " et " + std::to_string(others) + (others == 1 ? " autre" : " autres");
    }
    const std::string count =
        repaired.size() == 1 ? std::string("1 fichier") : std::to_string(repaired.size()) + " fichiers";
    return "Réparé : " + count + " (" + names + ")";
}
