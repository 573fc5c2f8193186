#include "shell/launcher_folder_start.h"

#include <exception>
#include <filesystem>

#include "platform/console.h"
#include "platform/executable_path.h"
#include "platform/log_file.h"
#include "platform/path_text.h"
#include "store/interrupted_backups.h"
#include "store/user_folder.h"

namespace fs = std::filesystem;

namespace {

std::string read_only_reason;

}  // namespace

const std::string& launcher_folder_read_only_reason() { return read_only_reason; }

void note_launcher_folder_read_only(std::string reason) { read_only_reason = std::move(reason); }

FolderLock take_launcher_folder(bool user_folder) {
    const fs::path folder = fs::current_path();
    FolderLock lock(folder);
    if (lock.held() && (user_folder || log_file_in_every_folder)) {
        try {
            start_log_file(folder / log_file_name);
        } catch (const std::exception& failure) {
            // The log is a copy of what the streams show: without it the launcher still works.
            report_failure("log file", failure.what());
        }
    }
    return lock;
}

void prepare_launcher_folder(const FolderLock& lock, bool user_folder) {
    const fs::path folder = fs::current_path();
    if (!lock.held()) {
        log_line("dossier du launcher en lecture seule: " + path_text(folder) + " (" + lock.read_only_reason() + ")");
        note_launcher_folder_read_only(lock.read_only_reason());
    }
    if (user_folder) copy_missing_assets(folder, installed_data_folder(executable_path()));
    // Before any action: a launcher killed while it kept or moved play left it half done.
    if (lock.held()) finish_interrupted_backups(StoreLayout{folder});
}
