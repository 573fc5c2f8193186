#pragma once

// The Run button of the main window: opens the new version dialog or the new save dialog when a
// drop-down shows its sentinel; otherwise puts the chosen slot into the game data folder and
// starts the chosen version.
void run_quillmere();
