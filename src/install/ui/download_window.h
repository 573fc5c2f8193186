#pragma once

#include <string>

#include "install/install_pipeline.h"
#include "install/progress_view.h"

class InstallationWorker;

// The installations that download windows start; set at start-up, before any window opens.
void set_installation_worker(InstallationWorker* installations);

// The settings of the installation worker set at start-up, for what else fetches from the
// releases (Run's repair); the default settings while none is set.
InstallSettings installation_settings();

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
// earlier ones ended; its window opens a step away from the download windows already open. Every
// window change is posted to the UI thread. Must be called on the UI thread.
void start_win_download(const std::string& name, const std::string& tag);
