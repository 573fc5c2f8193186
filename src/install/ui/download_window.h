#pragma once

#include <string>

class InstallationWorker;

// The installations that download windows start; set at start-up, before any window opens.
void set_installation_worker(InstallationWorker* installations);

// Opens a download window ("Chargement 0%", its progress bar `loading`, closing it ends the
// program) and installs release `tag` as `name` on a worker thread of its own; returns at once.
// Installations run one at a time in the order they were asked for: a later one waits, its
// window at "Chargement 0%", until the earlier ones ended. Every window change is posted to the
// UI thread. Must be called on the UI thread.
void start_win_download(const std::string& name, const std::string& tag);
