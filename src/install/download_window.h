#pragma once

#include <string>

#include "install/install_pipeline.h"

// Where the program's installations fetch from: the built-in release base, verified against the
// system's certificate store, with the fixed time-outs. Read on the UI thread when an
// installation starts; tests point it at a local server.
InstallSettings& install_settings();

// Opens a download window ("Chargement 0%", its progress bar `loading`, closing it ends the
// program) and installs release `tag` as `name` on a worker thread of its own; returns at once.
// Installations run one at a time in the order they were asked for: a later one waits, its
// window at "Chargement 0%", until the earlier ones ended. Every window change is posted to the
// UI thread. Must be called on the UI thread.
void start_win_download(const std::string& name, const std::string& tag);

// Asks every running and waiting installation to stop: a transfer aborts within about a second.
void cancel_installations();

// True when no installation runs or waits.
bool installations_idle();

// Cancels every installation and waits for its worker thread to end. Called once the event loop
// has ended; later installations may start again.
void join_installations();
