#pragma once

#include <functional>
#include <string>

#include "install/fetch_table.h"
#include "install/install_pipeline.h"
#include "install/progress_view.h"

// Where download windows get the installations they start: asked at each installation, on the
// UI thread, and by fetch_access (FetchModule::installations, or a test's own worker). Set at
// start-up, before any window opens; empty: none.
void set_installations(std::function<Installations()> source);

// The fetch code's table and the settings of the installations set at start-up, for what else
// runs that code (Run's repair of a version): the installations' own, which loads the fetch
// module as an installation does; while none are set, the table linked into the program, if any,
// and the default settings. Throws LauncherError when the module cannot be loaded. On any thread,
// as long as the installations set do not change meanwhile.
struct FetchAccess {
    const FetchTable* table = nullptr;  // null: no fetch code in this program
    InstallSettings settings;
};
FetchAccess fetch_access();

// The clock the line under every later download window's bar measures its pace by; empty:
// steady_clock::now. For tests, which set their own.
void set_download_clock(ProgressClock clock);

// The title of a download window whose installation failed.
inline constexpr const char* download_failed_title = "Chargement échoué";

// Opens a download window ("Chargement 0%", its progress bar `loading`, closing it ends the
// program) and installs release `tag` as `name` on the installation worker's thread, after those
// asked for before it; returns at once.
// Under the bar a line names the version and, as the body arrives, the Mo received and expected,
// the speed and the time left, changed at most four times a second. When the installation takes
// files from installed versions, the bar and the title count only the bytes fetched, and a line
// under the title says how much was reused ("réutilisé : 320 Mo d'autres versions"). A success closes the window;
// a failure leaves it open, titled download_failed_title, with a line "Échec : {reason}", the bar
// at its last value and a "Réessayer" button that runs the same installation again in the same
// window (its download goes on from the bytes "temp.zip" kept, see install_version). Both show
// in the status line too. Installations run one at a time in the order they were asked for: a
// later one waits, its window at "Chargement 0%" and its line saying "En attente : ...", until the
// earlier ones ended; its window opens a step away from the download windows already open. When
// there are no installations to start (the module that installs cannot be loaded), the window
// fails at once, as an installation that failed. Every window change is posted to the UI thread.
// Must be called on the UI thread.
void start_win_download(const std::string& name, const std::string& tag);
