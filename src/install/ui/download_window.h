#pragma once

#include <string>

class InstallationWorker;

// The installations that download windows start; set at start-up, before any window opens.
void set_installation_worker(InstallationWorker* installations);

// The title of a download window whose installation failed.
inline constexpr const char* download_failed_title = "Chargement échoué";

// Opens a download window ("Chargement 0%", its progress bar `loading`, closing it ends the
// program) and installs release `tag` as `name` on a worker thread of its own; returns at once.
// A success closes the window; a failure leaves it open, titled download_failed_title, with a
// line "Échec : {reason}" and the bar at its last value. Both show in the status line too.
// Installations run one at a time in the order they were asked for: a later one waits, its
// window at "Chargement 0%", until the earlier ones ended. Every window change is posted to the
// UI thread. Must be called on the UI thread.
void start_win_download(const std::string& name, const std::string& tag);
