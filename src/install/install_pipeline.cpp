#include "install/install_pipeline.h"

#include "install/progress_view.h"
#include "install/release_address.h"
#include "install/unpack.h"
#include "platform/console.h"
#include "store/folder_ops.h"
#include "store/names.h"

InstallOutcome install_version(const StoreLayout& store, const std::string& name, const std::string& tag,
                               const InstallSettings& settings, const InstallEvents& events,
                               const std::atomic<bool>& cancel) {
    require_plain_name("version name", name);
    require_plain_name("release tag", tag);

    std::uint64_t expected = 0;
    DownloadEvents download_events;
    download_events.on_head = [&](const ResponseHead& head) {
        if (head.status != 200) {
            log_line("serveur down");
            return false;
        }
        log_line("Server disponible et fichier trouvé");
        log_line("le fichier fais: " + (head.content_length ? *head.content_length : std::string("(absent)")) +
                 " octes");
        expected = expected_length(head.content_length ? &*head.content_length : nullptr);
        return true;
    };
    download_events.on_chunk = [&](std::uint64_t received) {
        if (events.progress) events.progress(received, expected);
    };

    const DownloadResult downloaded = download_to_file(release_address(settings.release_base, tag), store.temp_zip(),
                                                       settings.download, download_events, cancel);
    if (downloaded == DownloadResult::refused) return InstallOutcome::server_down;
    if (downloaded == DownloadResult::cancelled) return InstallOutcome::cancelled;
    log_line("fichier télécharger");

    if (!unpack_archive(store.temp_zip(), store.versions(), cancel)) return InstallOutcome::cancelled;
    log_line("fini");

    rename_entry(store.version(tag), store.version(name));
    if (events.installed) events.installed();
    return InstallOutcome::installed;
}
