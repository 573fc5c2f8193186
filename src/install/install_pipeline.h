#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "archive/streamed_unpack.h"
#include "net/download.h"
#include "store/layout.h"

// Where releases come from and how they are fetched.
struct InstallSettings {
    std::string release_base;  // "https://host/owner/repository"
    DownloadOptions download;
    // Members are unpacked as they arrive; a test may fix where the stream stands at the end.
    StreamPace stream_pace = StreamPace::alongside;
    // Members that installed versions hold are copied from them and only the rest is fetched (see
    // install_planned); false: every installation downloads the whole archive, as a test of the
    // whole download's own road wants.
    bool reuse_installed_versions = true;
};

// What the installation tells its window, from the worker thread. Each is optional.
struct InstallEvents {
    // The installation's turn came: the ones asked for before it ended, and it begins. Called by
    // InstallationWorker, never by install_version.
    std::function<void()> started;
    // After each chunk of the body was written: the bytes "temp.zip" holds, and the expected
    // length (0 when the response gave none, a zero or a non-numeric one). A retry that resumes
    // goes on from the bytes kept; one that starts the body again first reports 0.
    std::function<void(std::uint64_t received, std::uint64_t expected)> progress;
    // The bytes of the new version taken from installed ones instead of fetched, once they are
    // copied (progress then counts only the bytes fetched); 0 when the whole archive is fetched
    // after all.
    std::function<void(std::uint64_t reused)> reused;
    // After the move: the new version is in place.
    std::function<void()> installed;
    // After a failure, once its report line was written: the report's reason, the text of the
    // failure, and the line the player reads (player_line.h). Called by InstallationWorker, never
    // by install_version, which throws instead.
    std::function<void(const std::string& reason, const std::string& player_line)> failed;
};

enum class InstallOutcome {
    installed,
    cancelled,
};

// Installs release `tag` under the name `name`: refuses a name "versions" already holds, downloads
// the archive into "temp.zip", unpacks it into the staging folder "temp.unpack" and moves the
// folder named as the tag, which must hold "QUILLMERE.exe", to "versions"/name (see staging.h),
// having first written the version's record beside it (version_record.h, release_record.h),
// writing the log lines of each step (one for each retry of a download that broke off). A failure
// of any step throws LauncherError; it leaves
// "temp.zip" and the staging folder as they were, and nothing new in "versions". A download that
// did not complete is resumed by the next installation of the same tag, from the bytes "temp.zip"
// holds, while the release is the same one (see download_to_file and StoreLayout::temp_zip_record).
// An archive put together from more than one answer that then fails its check is downloaded once
// more from its first byte before the failure is reported: a server may keep a validator across
// releases.
// A final status
// other than 200 logs "serveur down", writes nothing and throws. Runs wholly on the calling thread
// and touches no window.
InstallOutcome install_version(const StoreLayout& store, const std::string& name, const std::string& tag,
                               const InstallSettings& settings, const InstallEvents& events,
                               const std::atomic<bool>& cancel);
