/*
 * Lets callers create, drive and delete an InstallationWorker through one constant table of
 * function pointers, without linking to its methods. The lambdas capture nothing, so they convert
 * to plain pointers and merely forward.
 */
#include "install/fetch_table.h"

#include "install/installation_worker.h"

const FetchTable& linked_fetch_table() {
    // Static storage keeps the returned reference valid after the call, for as long as this code
    // stays loaded.
    static constexpr FetchTable table{
        .layout = fetch_table_layout,
        .create_worker = [](const InstallSettings& settings) { return new InstallationWorker(settings); },
        .delete_worker = [](InstallationWorker* worker) { delete worker; },
        .start =
            [](InstallationWorker& worker, const StoreLayout& store, const std::string& name, const std::string& tag,
               InstallEvents events,
               std::function<void()> ended) { worker.start(store, name, tag, std::move(events), std::move(ended)); },
        .cancel_all = [](InstallationWorker& worker) { worker.cancel_all(); },
        .join_all = [](InstallationWorker& worker) { worker.join_all(); },
        .idle = [](const InstallationWorker& worker) { return worker.idle(); },
        .settings = [](const InstallationWorker& worker) -> const InstallSettings& { return worker.settings(); },
        .mend_version = mend_version,
    };
    return table;
}
