#pragma once

// The sentinel entries that head the two drop-downs and stand for "create a new one".
inline constexpr const char* new_version_sentinel = "Nouvelle version";
inline constexpr const char* new_save_sentinel = "Nouvelle save";

// Replaces the splash with the main window: its version and save panels, both drop-downs
// filled, and the Run button. Called once, by the start-up timer.
void start_win_menu();

// Refills both drop-downs from "versions" and "saves" and resets each to its sentinel. A
// listing that fails throws LauncherError; the drop-downs before it are already refilled.
void update_version_list();
