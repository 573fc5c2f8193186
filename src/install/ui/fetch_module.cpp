/*
 * Gets a table of functions, linked in or resolved from a shared library, and creates one worker
 * through it on first demand. Only installations() loads anything; the other methods take a copy
 * of the table and worker pair through loaded() and do nothing while the worker is null.
 */
#include "install/ui/fetch_module.h"

#include <QLibrary>
#include <string>

#include "platform/executable_path.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"

namespace fs = std::filesystem;

namespace {

#ifdef QUILLMERE_LINKED_FETCH
const FetchTable& load_table(const std::vector<fs::path>&) { return linked_fetch_table(); }
#else
// Tries each file in turn; the reason of each that failed goes into the error.
const FetchTable& load_table(const std::vector<fs::path>& files) {
    std::string reasons;
    for (const fs::path& file : files) {
        // Never unloaded: the worker's threads and the callbacks it hands back live in it.
        QLibrary module(QString::fromStdString(path_text(file)));
        // Set before resolve(), which loads the library: a symbol that cannot be bound then fails
        // here, with a reason, and not at a later call.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        const auto entry = reinterpret_cast<FetchTableEntry>(module.resolve(fetch_table_entry));
        std::string reason;
        if (entry == nullptr) {
            reason = module.errorString().toStdString();
        } else if (const FetchTable* table = entry(); table->layout != fetch_table_layout) {
            reason = "a module of another build (table layout " + std::to_string(table->layout) + ", this one " +
                     std::to_string(fetch_table_layout) + ")";
        } else {
            return *table;
        }
        if (!reasons.empty()) reasons += "; ";
        reasons += reason;
    }
    throw LauncherError("load the installation module", fetch_module_file_name, reasons);
}
#endif

}  // namespace

FetchModule::FetchModule(InstallSettings settings, std::vector<fs::path> files)
    : settings_(std::move(settings)), files_(std::move(files)) {}

FetchModule::~FetchModule() {
    const Installations ended = loaded();
    if (ended.worker == nullptr) return;
    // Nothing is cancelled here, so installations still running are waited out before their worker
    // is deleted.
    ended.table->join_all(*ended.worker);
    ended.table->delete_worker(ended.worker);
}

Installations FetchModule::installations() {
    const std::lock_guard lock(loading_);
    if (installations_.worker == nullptr) {
        const FetchTable& table = load_table(files_.empty() ? fetch_module_files() : files_);
        // Assigned only after both calls succeed, so a throw leaves the worker null and the next
        // call starts over.
        installations_ = {&table, table.create_worker(settings_)};
    }
    return installations_;
}

// Returns a copy, so callers run the table's functions without holding the mutex: a long join does
// not block installations().
Installations FetchModule::loaded() {
    const std::lock_guard lock(loading_);
    return installations_;
}

void FetchModule::cancel_all() {
    if (const Installations now = loaded(); now.worker != nullptr) now.table->cancel_all(*now.worker);
}

void FetchModule::join_all() {
    if (const Installations now = loaded(); now.worker != nullptr) now.table->join_all(*now.worker);
}

std::vector<fs::path> fetch_module_files() {
    const fs::path folder = executable_path().parent_path();
    return {folder / fetch_module_file_name,
            (folder / fetch_module_folder / fetch_module_file_name).lexically_normal()};
}
