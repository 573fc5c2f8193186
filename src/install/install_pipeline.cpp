#include "install/install_pipeline.h"

#include "install/release_address.h"
#include "install/staging.h"
#include "install/unpack.h"
#include "platform/console.h"
#include "platform/launcher_error.h"
#include "store/names.h"

InstallOutcome install_version(const StoreLayout& store, const std::string& name, const std::string& tag,
                               const InstallSettings& settings, const InstallEvents& events,
                               const std::atomic<bool>& cancel) {
    require_installable_version_name(name);
    require_release_tag(tag);
    require_new_version_name(store, name);
    // Before the download, so that the room a cut-short unpacking took is free for "temp.zip".
    clear_staging(store);

    std::uint64_t expected = 0;
    long refused_status = 0;
    DownloadEvents download_events;
    download_events.on_head = [&](const ResponseHead& head) {
        if (head.status != 200) {
            log_line("serveur down");
            refused_status = head.status;
            return false;
        }
        log_line("Server disponible et fichier trouvé");
        log_line("le fichier fais: " + (head.content_length ? *head.content_length : std::string("(absent)")) +
                 " octes");
        expected = head.expected_length;
        return true;
    };
    download_events.on_chunk = [&](std::uint64_t received) {
        if (events.progress) events.progress(received, expected);
    };

    const std::string address = release_address(settings.release_base, tag);
    const DownloadResult downloaded =
        download_to_file(address, store.temp_zip(), settings.download, download_events, cancel);
    // The log line is what the user reads; the report names the failure like every other one.
    if (downloaded == DownloadResult::refused) {
        throw LauncherError("download", address, "the server answered " + std::to_string(refused_status) + ", not 200");
    }
    if (downloaded == DownloadResult::cancelled) return InstallOutcome::cancelled;
    log_line("fichier télécharger");

    if (!unpack_archive(store.temp_zip(), create_staging(store), cancel)) return InstallOutcome::cancelled;
    log_line("fini");

    move_into_versions(unpacked_release(store, tag), store, name);
    discard_staging(store);
    if (events.installed) events.installed();
    return InstallOutcome::installed;
}
