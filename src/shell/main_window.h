#pragma once

// Replaces the splash with the main window: its version and save panels, both drop-downs
// filled, and the Run button. Called once, by the start-up timer.
void start_win_menu();
