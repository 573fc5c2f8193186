#include "install/install_pipeline.h"

#include <charconv>

#include "archive/unpack.h"
#include "install/planned_install.h"
#include "install/release_address.h"
#include "install/release_record.h"
#include "install/reusable_files.h"
#include "install/staging.h"
#include "net/resume_record.h"
#include "platform/console.h"
#include "platform/file_identity.h"
#include "platform/launcher_error.h"
#include "store/names.h"
#include "store/version_record.h"

namespace {

// "1 s", "0.25 s": a pause as the log line gives it, whatever the locale.
std::string seconds_text(std::chrono::milliseconds pause) {
    char number[32];
    const auto written = std::to_chars(number, number + sizeof number, static_cast<double>(pause.count()) / 1000.0);
    return std::string(number, written.ptr) + " s";
}

void log_retry(const RetryNotice& retry) {
    log_line("téléchargement interrompu à " + std::to_string(retry.received) + " octes, nouvel essai (" +
             std::to_string(retry.next_try) + "/" + std::to_string(retry.tries) + ") dans " +
             seconds_text(retry.pause));
}

// Whether "temp.zip" holds part of this very archive that a whole download would resume: that is
// worth more than a plan, which would start the file anew.
bool download_to_resume(const StoreLayout& store, const std::string& address) {
    const std::optional<ResumeRecord> record = read_resume_record(store.temp_zip_record());
    return record && record->address == address;
}

// Installs the release into the staging folder from what installed versions hold, and the rest of
// the archive by byte spans, when there is anything to reuse. `fall_back`: the whole archive is to
// be downloaded instead, into a staging folder cleared for it.
PlannedOutcome install_from_installed_versions(const StoreLayout& store, const std::string& tag,
                                               const std::string& address, const InstallSettings& settings,
                                               const InstallEvents& events, const std::atomic<bool>& cancel,
                                               ArchiveValidators& validators) {
    if (!settings.reuse_installed_versions) return PlannedOutcome::fall_back;
    const std::vector<ReusableFile> reusable = reusable_files(store);
    if (reusable.empty() || download_to_resume(store, address)) return PlannedOutcome::fall_back;
    // "temp.zip" is written at the places of the parts fetched: nothing may resume it.
    remove_resume_record(store.temp_zip_record());
    // What the window was told of the plan, to be taken back if the whole archive follows.
    bool progress_told = false;
    bool reused_told = false;
    PlannedEvents planned_events;
    planned_events.progress = [&](std::uint64_t fetched, std::uint64_t to_fetch) {
        progress_told = true;
        if (events.progress) events.progress(fetched, to_fetch);
    };
    planned_events.reused = [&](std::uint64_t reused) {
        reused_told = true;
        if (events.reused) events.reused(reused);
    };
    planned_events.on_retry = log_retry;
    // The parts came under one validator, the ETag when the server gave a strong one.
    planned_events.planned = [&](const RangedBody& body) {
        const bool etag = body.validator.starts_with('"');
        validators = {.etag = etag ? body.validator : std::string(),
                      .last_modified = etag ? std::string() : body.validator};
    };
    const PlannedOutcome outcome = install_planned(address, tag, store.temp_zip(), create_staging(store), reusable,
                                                   settings.download, planned_events, cancel);
    if (outcome != PlannedOutcome::fall_back) return outcome;
    clear_staging(store);
    if (reused_told && events.reused) events.reused(0);
    if (progress_told && events.progress) events.progress(0, 0);
    return outcome;
}

}  // namespace

InstallOutcome install_version(const StoreLayout& store, const std::string& name, const std::string& tag,
                               const InstallSettings& settings, const InstallEvents& events,
                               const std::atomic<bool>& cancel) {
    require_installable_version_name(name);
    require_release_tag(tag);
    require_new_version_name(store, name);
    // Before the download, so that the room a cut-short unpacking took is free for "temp.zip".
    clear_staging(store);

    const std::string address = release_address(settings.release_base, tag);
    // The archive in "temp.zip", its members unpacked into the staging folder as they arrive.
    // False when cancelled. `spliced` tells whether the file was put together from more than one
    // answer, `check_failed` whether the archive that arrived failed.
    bool check_failed = false;
    // What the answer the archive came in said of its body, for a repair to ask for parts of it.
    ArchiveValidators validators;
    const auto download_and_unpack = [&](bool& spliced) {
        spliced = false;
        check_failed = false;
        validators = {};
        StreamedUnpack streamed(store.temp_zip(), create_staging(store), cancel, settings.stream_pace);

        long refused_status = 0;
        DownloadEvents download_events;
        download_events.on_head = [&](const ResponseHead& head) {
            // A 206 (or a 416) answers the request for the rest of the bytes "temp.zip" kept.
            if (head.status != 200 && head.resumed_from == 0) {
                log_line("serveur down");
                refused_status = head.status;
                return false;
            }
            validators = {.etag = head.etag, .last_modified = head.last_modified};
            log_line("Server disponible et fichier trouvé");
            log_line("le fichier fais: " + (head.content_length ? *head.content_length : std::string("(absent)")) +
                     " octes");
            if (head.resumed_from > 0) {
                spliced = true;
                log_line("le téléchargement reprend à " + std::to_string(head.resumed_from) + " octes");
            }
            return true;
        };
        // The stream takes each chunk's bytes from memory while they are recent.
        download_events.on_bytes = [&](std::uint64_t received, std::uint64_t expected, const char* data,
                                       std::size_t length) { streamed.arrived(received, expected, data, length); };
        download_events.on_chunk = [&](std::uint64_t received, std::uint64_t expected) {
            if (events.progress) events.progress(received, expected);
        };
        download_events.on_retry = log_retry;
        download_events.on_resume = [&](std::uint64_t) { spliced = true; };
        download_events.before_emptying = [&] { streamed.abandon(); };
        // The bar goes back with the bytes: it shows what "temp.zip" holds.
        download_events.on_restart = [&](std::uint64_t expected) {
            spliced = false;
            // The body that starts again is the one of an answer whose headers are not told.
            validators = {};
            log_line("le téléchargement reprend depuis le début");
            if (events.progress) events.progress(0, expected);
        };

        // What was unpacked of a download that did not complete goes with it.
        const auto drop_streamed = [&] {
            streamed.abandon();
            discard_staging(store);
        };
        DownloadResult downloaded = DownloadResult::cancelled;
        try {
            downloaded = download_to_file(address, store.temp_zip(), settings.download, download_events, cancel,
                                          store.temp_zip_record());
        } catch (const LauncherError&) {
            drop_streamed();
            throw;
        }
        if (downloaded != DownloadResult::complete) drop_streamed();
        // The log line is what the user reads; the report names the failure like every other one.
        if (downloaded == DownloadResult::refused) {
            const std::string status = std::to_string(refused_status);
            // A 404 is a tag the server has no release of: most often a typing slip the player can mend.
            throw LauncherError(refused_status == 404 ? FailureKind::release_missing : FailureKind::server_refused,
                                "download", address, "the server answered " + status + ", not 200")
                .with_detail(refused_status == 404 ? tag : status);
        }
        if (downloaded == DownloadResult::cancelled) return false;
        log_line("fichier télécharger");
        try {
            return streamed.finish();
        } catch (const LauncherError&) {
            check_failed = true;
            throw;
        }
    };

    const PlannedOutcome planned =
        install_from_installed_versions(store, tag, address, settings, events, cancel, validators);
    if (planned == PlannedOutcome::cancelled) return InstallOutcome::cancelled;
    bool spliced = false;
    try {
        if (planned == PlannedOutcome::fall_back && !download_and_unpack(spliced)) return InstallOutcome::cancelled;
    } catch (const LauncherError&) {
        // A server whose validator stayed while the release changed gets two releases spliced:
        // once from the first byte before the archive's fault is reported.
        if (!spliced || !check_failed) throw;
        log_line("le téléchargement reprend depuis le début");
        if (events.progress) events.progress(0, 0);
        // The download completed, so no record is left to resume it by: it starts "temp.zip" anew.
        discard_staging(store);
        bool spliced_again = false;
        if (!download_and_unpack(spliced_again)) return InstallOutcome::cancelled;
    }
    log_line("fini");

    const std::filesystem::path unpacked = unpacked_release(store, tag);
    VersionRecord recorded = record_unpacked_release(store.temp_zip(), unpacked, tag, validators);
    // Just before the version's rename, so that no version stands in "versions" without its
    // record. A version of that name made meanwhile by other hands keeps its own: the move fails.
    const std::filesystem::path record = version_record_path(store, name);
    bool record_written = false;
    try {
        move_into_versions(unpacked, store, name, [&](const std::filesystem::path& folder) {
            require_new_version_name(store, name);
            // The rename keeps the folder's identity: it is the version's from then on.
            std::error_code unknown;
            if (const std::optional<FileIdentity> identity = file_identity(folder, unknown)) {
                recorded.folder_device = identity->device;
                recorded.folder_file = identity->file;
            }
            write_version_record(record, recorded);
            record_written = true;
        });
    } catch (const LauncherError&) {
        std::error_code ignored;
        if (record_written) std::filesystem::remove(record, ignored);
        throw;
    }
    discard_staging(store);
    if (events.installed) events.installed();
    return InstallOutcome::installed;
}
