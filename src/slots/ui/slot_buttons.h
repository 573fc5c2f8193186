#pragma once

// The Run and Save buttons of the main window.

// Opens the new version dialog or the new save dialog when a drop-down shows its sentinel;
// otherwise puts the chosen slot into the game data folder and starts the chosen version.
void run_quillmere();

// Writes the game data folder back into the slot its marker names.
void save();
