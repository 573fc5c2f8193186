#include "install/planned_install.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "archive/archive_directory.h"
#include "archive/member_path.h"
#include "archive/unpack.h"
#include "archive/zip_records.h"
#include "install/progress_view.h"
#include "install/reused_copy.h"
#include "net/span_fetch.h"
#include "platform/console.h"
#include "platform/launcher_error.h"
#include "platform/positional_file.h"
#include "platform/positional_output.h"
#include "platform/worker_pool.h"

namespace fs = std::filesystem;

namespace {

// The end record with the longest comment it may have, and the zip64 records before it.
constexpr std::uint64_t end_records_length =
    directory_end_size + 0xFFFF + zip64_locator_size + zip64_directory_end_size;

// How many spans are fetched at once: enough to keep a link busy between one span's end and the
// next one's first bytes, few enough not to look like a flood to the server.
constexpr std::size_t spans_in_flight = 4;

// The directory as `archive` holds it at the places the end records name; empty when they or it
// do not read as such.
std::optional<ArchiveDirectory> directory_of(const fs::path& archive) {
    try {
        return read_archive_directory(PositionalFile(archive));
    } catch (const LauncherError&) {
        return std::nullopt;
    }
}

void make_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw LauncherError("create folder", folder, error);
}

// Copies the members `copies` (directory entries the plan takes from installed files) into
// `staging` on a few threads, each checked by the CRC-32 of its copy; `copied` tells which held.
void copy_members(const ArchiveDirectory& directory, const ReusePlan& plan, const std::vector<ReusableFile>& reusable,
                  const fs::path& staging, const std::vector<std::size_t>& copies, std::vector<bool>& copied,
                  const std::atomic<bool>& cancel) {
    std::vector<fs::path> targets;
    targets.reserve(copies.size());
    fs::path last_folder;
    for (const std::size_t i : copies) {
        targets.push_back(staging / map_member_path(directory.entries[i].path_name));
        // Each folder once, before any thread writes into it.
        if (targets.back().parent_path() != last_folder) {
            last_folder = targets.back().parent_path();
            make_folders(last_folder);
        }
    }
    std::vector<char> held(copies.size(), 0);
    WorkerPool pool(threads_per_core(4));
    pool.run(copies.size(), [&](std::size_t, std::size_t job) {
        if (cancel.load()) return;
        const DirectoryEntry& entry = directory.entries[copies[job]];
        const ReusableFile& from = reusable[*plan.source[copies[job]]];
        held[job] = copy_reused_file(from.file, targets[job], entry.fields.size, entry.fields.crc, entry.mode, cancel);
    });
    for (std::size_t job = 0; job < copies.size(); ++job) copied[copies[job]] = held[job] != 0;
}

// The byte spans, fetched into `output`; false when the server would not serve them as asked.
SpanResult fetch_into(PositionalOutput& output, const RangedBody& body, const std::vector<ByteSpan>& spans,
                      const DownloadOptions& options, const SpanEvents& events, const std::atomic<bool>& cancel) {
    const SpanSink sink = [&](std::uint64_t offset, const char* data, std::size_t length) {
        output.write_at(offset, data, length);
    };
    const SpanResult result = fetch_spans(body, spans, options, sink, events, cancel, spans_in_flight);
    output.flush();
    return result;
}

}  // namespace

PlannedOutcome install_planned(const std::string& address, const std::string& tag, const fs::path& archive,
                               const fs::path& staging, const std::vector<ReusableFile>& reusable,
                               const DownloadOptions& options, const PlannedEvents& events,
                               const std::atomic<bool>& cancel) {
    const std::optional<BodyEnd> end = fetch_body_end(address, end_records_length, options, cancel);
    if (cancel.load()) return PlannedOutcome::cancelled;
    if (!end) return PlannedOutcome::fall_back;

    PositionalOutput output(archive);
    output.write_at(end->offset, end->bytes.data(), end->bytes.size());
    output.flush();
    std::optional<DirectoryPlace> place;
    try {
        place = read_directory_place(PositionalFile(archive));
    } catch (const LauncherError&) {
        return PlannedOutcome::fall_back;
    }
    // Only its end was fetched: records that point past the archive's end cannot hold together.
    if (place->end > end->body.length) return PlannedOutcome::fall_back;
    if (place->offset < end->offset) {
        const std::vector<ByteSpan> directory_span{{.first = place->offset, .length = end->offset - place->offset}};
        const SpanResult fetched = fetch_into(output, end->body, directory_span, options, {}, cancel);
        if (fetched == SpanResult::cancelled) return PlannedOutcome::cancelled;
        if (fetched == SpanResult::refused) return PlannedOutcome::fall_back;
    }
    const std::optional<ArchiveDirectory> directory = directory_of(archive);
    if (!directory) return PlannedOutcome::fall_back;
    std::vector<std::uint64_t> ends;
    try {
        ends = member_ends(*directory, archive);
    } catch (const LauncherError&) {
        return PlannedOutcome::fall_back;
    }
    const ReusePlan plan = plan_reuse(*directory, tag, reusable);
    if (std::none_of(plan.source.begin(), plan.source.end(), [](const auto& source) { return source.has_value(); })) {
        return PlannedOutcome::fall_back;
    }

    log_line("Server disponible et fichier trouvé");
    log_line("le fichier fais: " + std::to_string(end->body.length) + " octes");
    if (events.planned) events.planned(end->body);
    // What is to be copied is first taken to be in place: the members that are not are fetched
    // meanwhile, and those whose copy failed its check once the copies ended.
    std::vector<bool> in_place(directory->entries.size(), false);
    std::vector<std::size_t> copies;
    for (std::size_t i = 0; i < plan.source.size(); ++i) {
        if (!plan.source[i]) continue;
        in_place[i] = true;
        copies.push_back(i);
    }
    std::vector<bool> copied(directory->entries.size(), false);
    std::exception_ptr copy_failure;
    std::thread copying([&] {
        try {
            copy_members(*directory, plan, reusable, staging, copies, copied, cancel);
        } catch (...) {
            copy_failure = std::current_exception();
        }
    });
    std::uint64_t to_fetch = 0;
    std::uint64_t fetched_before = 0;
    SpanEvents span_events;
    span_events.on_fetched = [&](std::uint64_t fetched) {
        if (events.progress) events.progress(fetched_before + fetched, to_fetch);
    };
    span_events.on_retry = events.on_retry;
    const auto fetch_round = [&](const std::vector<ByteSpan>& spans) {
        fetched_before = to_fetch;
        for (const ByteSpan& span : spans) to_fetch += span.length;
        if (events.progress) events.progress(fetched_before, to_fetch);
        return fetch_into(output, end->body, spans, options, span_events, cancel);
    };
    SpanResult fetched = SpanResult::complete;
    try {
        fetched = fetch_round(spans_to_fetch(*directory, ends, in_place));
    } catch (...) {
        copying.join();
        throw;
    }
    copying.join();
    if (copy_failure) std::rethrow_exception(copy_failure);
    if (fetched == SpanResult::cancelled || cancel.load()) return PlannedOutcome::cancelled;
    if (fetched == SpanResult::refused) return PlannedOutcome::fall_back;

    std::uint64_t reused = 0;
    // Every member is in temp.zip or in place now, but those whose copy failed its check.
    std::vector<bool> at_hand(directory->entries.size(), true);
    for (const std::size_t i : copies) {
        // A file changed since its version recorded it is fetched like any other.
        if (copied[i]) {
            reused += directory->entries[i].fields.size;
        } else {
            in_place[i] = false;
            at_hand[i] = false;
        }
    }
    log_line(reused_text(reused));
    if (events.reused) events.reused(reused);
    const std::vector<ByteSpan> rest = spans_to_fetch(*directory, ends, at_hand);
    if (!rest.empty()) {
        fetched = fetch_round(rest);
        if (fetched == SpanResult::cancelled) return PlannedOutcome::cancelled;
        if (fetched == SpanResult::refused) return PlannedOutcome::fall_back;
    }
    output.close();
    log_line("fichier télécharger");

    try {
        UnpackOptions unpack_options;
        unpack_options.in_place = &in_place;
        if (!unpack_archive(archive, staging, cancel, unpack_options)) return PlannedOutcome::cancelled;
    } catch (const LauncherError& failure) {
        // The members fetched disagree with the directory: the whole archive may not.
        if (failure.kind() == FailureKind::not_an_archive) return PlannedOutcome::fall_back;
        throw;
    }
    return PlannedOutcome::unpacked;
}
